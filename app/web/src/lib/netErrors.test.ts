import { describe, expect, it } from "vitest";
import { explainNetworkError } from "./netErrors";

describe("network failures told to a player", () => {
  it.each([
    [
      "download failed: https://resources.download.minecraft.net/f6/f6a1: Failed to connect to resources.download.minecraft.net port 443 after 0 ms: Couldn't connect to server",
      "Could not reach resources.download.minecraft.net. Check your internet connection, then try again.",
    ],
    ["download failed: https://piston-data.mojang.com/v1/x.jar: Empty reply from server", "The connection to piston-data.mojang.com broke off. Try again in a moment."],
    [
      "https://meta.fabricmc.net/v2/versions/loader/9.9/0.1/profile/json: HTTP status client error (404 Not Found) for url (https://meta.fabricmc.net/v2/versions/loader/9.9/0.1/profile/json)",
      "meta.fabricmc.net does not have what the launcher asked for (404 Not Found). It may have moved; try again later.",
    ],
    ["request failed: https://api.modrinth.com/v2/search: HTTP status server error (503 Service Unavailable) for url (https://api.modrinth.com/v2/search)", "There is a problem at api.modrinth.com right now (503 Service Unavailable). Try again in a few minutes."],
    ["Could not resolve host: api.modrinth.com", "Could not reach the server. Check your internet connection, then try again."],
    ["download failed: https://a.example/x: Timeout was reached", "No answer came from a.example in time. Check your internet connection, then try again."],
    [
      "GET https://api.modrinth.com/v2/project/sodium: Operation timed out after 30001 milliseconds with 0 bytes received",
      "No answer came from api.modrinth.com in time. Check your internet connection, then try again.",
    ],
    [
      "download failed: https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar: transfer closed with 12345 bytes remaining to read",
      "The connection to cdn.modrinth.com broke off. Try again in a moment.",
    ],
    ["GET https://api.modrinth.com/v2/tag/game_version: Recv failure: Connection reset by peer", "The connection to api.modrinth.com broke off. Try again in a moment."],
    [
      "GET https://api.modrinth.com/v2/search: SSL certificate problem: unable to get local issuer certificate",
      "The secure connection to api.modrinth.com failed. Check the computer's date and time, or the network's proxy.",
    ],
    [
      "download failed: https://piston-data.mojang.com/v1/x.jar: OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to piston-data.mojang.com:443",
      "The secure connection to piston-data.mojang.com failed. Check the computer's date and time, or the network's proxy.",
    ],
    [
      "download failed: https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar: CONNECT tunnel failed, response 502",
      "The proxy between this computer and cdn.modrinth.com refused the connection (502). Check the network's proxy settings, then try again.",
    ],
    [
      "GET https://api.modrinth.com/v2/search: Received HTTP code 407 from proxy after CONNECT",
      "The proxy between this computer and api.modrinth.com refused the connection (407). Check the network's proxy settings, then try again.",
    ],
    ["GET https://api.modrinth.com/v2/search: Could not resolve proxy: proxy.lan", "The network's proxy could not be reached. Check the proxy settings, then try again."],
    ["Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", "Could not reach the server. Check your internet connection, then try again."],
  ])("%s", (text, sentence) => {
    expect(explainNetworkError(text)).toEqual({ sentence, detail: text });
  });

  it.each([
    "Close the game before updating mods.",
    "The folder is gone.",
    "",
    // Words of a network failure outside the shape of one: a file, a process, an archive.
    "cannot read /home/u/.local/share/TarnwickClient/instances/a/mods/sslfix-1.0.jar: Permission denied",
    "cannot read /home/u/ssl/tls-certificate.jar: Permission denied",
    "timed out waiting for the Java process",
    "unzip failed: partial file /home/u/Downloads/pack.zip",
    "connection refused by the in-game link",
    // An address whose own path reads like one, with another failure after it.
    "download failed: https://cdn.modrinth.com/data/x/ssl-timed-out.jar: the file's sha1 is not the expected one",
  ])("leaves %j without a sentence", (text) => {
    expect(explainNetworkError(text)).toBeNull();
  });
});
