// A failed download or request told the way a player reads it: which host
// could not be reached and what to try. The launcher's own text stays as the
// detail under it; texts that are no network failure get no sentence.
export interface Explained {
  sentence: string;
  detail: string;
}

function hostOf(text: string): string {
  const url = /\bhttps?:\/\/[^\s/()'"<>]+/i.exec(text);
  if (!url) return "the server";
  try {
    return new URL(url[0]).hostname || "the server";
  } catch {
    return "the server";
  }
}

export function explainNetworkError(text: string): Explained | null {
  if (!text) return null;
  const host = hostOf(text);
  const status = /\bHTTP status [a-z ]*error \((\d{3})([^)]*)\)/i.exec(text) ?? /\bHTTP (\d{3})\b([^:,;]*)/.exec(text);
  let sentence: string | null = null;
  if (/could not resolve host|couldn't resolve host|failed to connect|couldn't connect|connection refused|network is unreachable|no route to host/i.test(text)) {
    sentence = `Could not reach ${host}. Check your internet connection, then try again.`;
  } else if (/timed out|timeout was reached/i.test(text)) {
    sentence = `No answer came from ${host} in time. Check your internet connection, then try again.`;
  } else if (/empty reply from server|connection reset|recv failure|send failure|connection was reset|partial file|transfer closed/i.test(text)) {
    sentence = `The connection to ${host} broke off. Try again in a moment.`;
  } else if (/ssl|certificate|tls handshake/i.test(text)) {
    sentence = `The secure connection to ${host} failed. Check the computer's date and time, or the network's proxy.`;
  } else if (status) {
    const code = Number(status[1]);
    const what = `${status[1]}${status[2] ?? ""}`.trim();
    // Not always a file: a catalogue look-up is answered 404 for a project it no longer has.
    if (code === 404 || code === 410) sentence = `${host} does not have what the launcher asked for (${what}). It may have moved; try again later.`;
    else if (code === 429) sentence = `The launcher asked ${host} too often (${what}). Wait a minute, then try again.`;
    else if (code >= 500) sentence = `There is a problem at ${host} right now (${what}). Try again in a few minutes.`;
    else if (code >= 400) sentence = `The request to ${host} was refused (${what}).`;
  }
  return sentence ? { sentence, detail: text } : null;
}
