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

// The HTTP client's failures name what they reached: an address
// ("GET https://…: …", "download failed: https://…: …") or curl's own words
// around a host ("Could not resolve host: …", "… port 443 …", an IP address).
// A text without one (a file's path, a process) is no network failure, even
// when a word of it reads like one.
const ADDRESS = /\bhttps?:\/\/[^\s/]|\bresolve (?:host|proxy)\b|\bport \d+\b|\b\d{1,3}(?:\.\d{1,3}){3}\b/i;
// Whole words only, so that "sslfix-1.0.jar" is not "SSL", and never inside
// an address or a path; curl's "SSL_connect" and "SSL_ERROR_SYSCALL" keep
// their word before the underscore.
const UNREACHABLE = /\b(?:could not resolve|couldn't resolve|failed to connect|couldn't connect|connection refused|network is unreachable|no route to host)\b/i;
const TIMED_OUT = /\b(?:timed out|timeout was reached)\b/i;
const BROKE_OFF = /\b(?:empty reply from server|connection reset|recv failure|send failure|connection was reset|partial file|transfer closed)\b/i;
// A proxy in the way: curl names it ("CONNECT tunnel failed, response 502",
// "Could not resolve proxy: …", "… from proxy after CONNECT").
const PROXY_REFUSED = /\bconnect tunnel failed\b|\bfrom proxy\b|\bproxy connect aborted\b/i;
const PROXY_UNREACHABLE = /\b(?:could not|couldn't) resolve proxy\b|\bconnect to proxy\b/i;
const INSECURE = /(?:\b|_)(?:ssl|tls)(?:\b|_)|\bopenssl\b|\bcertificate\b/i;

export function explainNetworkError(text: string): Explained | null {
  if (!text || !ADDRESS.test(text)) return null;
  const host = hostOf(text);
  const words = text.replace(/\S*\/\S*/g, " ");
  const status = /\bHTTP status [a-z ]*error \((\d{3})([^)]*)\)/i.exec(text) ?? /\bHTTP (\d{3})\b([^:,;]*)/.exec(text);
  let sentence: string | null = null;
  if (PROXY_UNREACHABLE.test(words)) {
    sentence = "The network's proxy could not be reached. Check the proxy settings, then try again.";
  } else if (PROXY_REFUSED.test(words)) {
    const code = /\b(?:response|code) (\d{3})\b/i.exec(words)?.[1];
    sentence = `The proxy between this computer and ${host} refused the connection${code ? ` (${code})` : ""}. Check the network's proxy settings, then try again.`;
  } else if (UNREACHABLE.test(words)) {
    sentence = `Could not reach ${host}. Check your internet connection, then try again.`;
  } else if (TIMED_OUT.test(words)) {
    sentence = `No answer came from ${host} in time. Check your internet connection, then try again.`;
  } else if (BROKE_OFF.test(words)) {
    sentence = `The connection to ${host} broke off. Try again in a moment.`;
  } else if (INSECURE.test(words)) {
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
