// The pair of document versions that an acceptance stores in `accepted_terms`:
// the user agreement's, then the privacy policy's.
export const AGREEMENT_VERSION = "2026-10-25";
export const PRIVACY_VERSION = "2026-10-25";
export const TERMS_VERSION = `${AGREEMENT_VERSION}/${PRIVACY_VERSION}`;
