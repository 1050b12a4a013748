// A module fetched on first use and kept; a failed fetch fails only that use
// and is tried again the next time.
export function lazy<M>(load: () => Promise<M>): () => Promise<M> {
  let pending: Promise<M> | undefined;
  return () => {
    pending ??= load().catch((e) => {
      pending = undefined;
      throw e;
    });
    return pending;
  };
}
