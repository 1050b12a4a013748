// A failed download or request told the way a player reads it: which host
// could not be reached and what to try. The launcher names the failure's kind
// beside its text; the text stays as the detail under the sentence, and a
// failure of no network kind gets no sentence.
import type { FailureClass } from "./host/records";

export interface Explained {
  sentence: string;
  detail: string;
}

export function explainNetworkError(text: string, failure: FailureClass | null | undefined): Explained | null {
  if (!text || !failure) return null;
  const host = failure.host ?? "the server";
  let sentence: string | null = null;
  switch (failure.kind) {
    case "proxy_unreachable":
      sentence = "The network's proxy could not be reached. Check the proxy settings, then try again.";
      break;
    case "proxy_refused":
      sentence = `The proxy between this computer and ${host} refused the connection${failure.code ? ` (${failure.code})` : ""}. Check the network's proxy settings, then try again.`;
      break;
    case "unreachable":
      sentence = `Could not reach ${host}. Check your internet connection, then try again.`;
      break;
    case "timed_out":
      sentence = `No answer came from ${host} in time. Check your internet connection, then try again.`;
      break;
    case "broke_off":
      sentence = `The connection to ${host} broke off. Try again in a moment.`;
      break;
    case "insecure":
      sentence = `The secure connection to ${host} failed. Check the computer's date and time, or the network's proxy.`;
      break;
    case "http_status": {
      const code = failure.code ?? 0;
      const what = failure.status ?? String(code);
      // Not always a file: a catalogue look-up is answered 404 for a project it no longer has.
      if (code === 404 || code === 410) sentence = `${host} does not have what the launcher asked for (${what}). It may have moved; try again later.`;
      else if (code === 429) sentence = `The launcher asked ${host} too often (${what}). Wait a minute, then try again.`;
      else if (code >= 500) sentence = `There is a problem at ${host} right now (${what}). Try again in a few minutes.`;
      else if (code >= 400) sentence = `The request to ${host} was refused (${what}).`;
      break;
    }
  }
  return sentence ? { sentence, detail: text } : null;
}
