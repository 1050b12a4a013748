import { describe, expect, it } from "vitest";
import type { FailureClass } from "./host/records";
import { explainNetworkError } from "./netErrors";

const TEXT = "the launcher's own text";

describe("network failures told to a player", () => {
  it.each<[FailureClass, string]>([
    [{ kind: "unreachable", host: "resources.download.minecraft.net" }, "Could not reach resources.download.minecraft.net. Check your internet connection, then try again."],
    [{ kind: "broke_off", host: "piston-data.mojang.com" }, "The connection to piston-data.mojang.com broke off. Try again in a moment."],
    [
      { kind: "http_status", host: "meta.fabricmc.net", code: 404, status: "404 Not Found" },
      "meta.fabricmc.net does not have what the launcher asked for (404 Not Found). It may have moved; try again later.",
    ],
    [{ kind: "http_status", host: "a.example", code: 410, status: "410 Gone" }, "a.example does not have what the launcher asked for (410 Gone). It may have moved; try again later."],
    [{ kind: "http_status", host: "api.modrinth.com", code: 429, status: "429 Too Many Requests" }, "The launcher asked api.modrinth.com too often (429 Too Many Requests). Wait a minute, then try again."],
    [
      { kind: "http_status", host: "api.modrinth.com", code: 503, status: "503 Service Unavailable" },
      "There is a problem at api.modrinth.com right now (503 Service Unavailable). Try again in a few minutes.",
    ],
    [{ kind: "http_status", host: "api.modrinth.com", code: 403, status: "403 Forbidden" }, "The request to api.modrinth.com was refused (403 Forbidden)."],
    [{ kind: "unreachable" }, "Could not reach the server. Check your internet connection, then try again."],
    [{ kind: "timed_out", host: "a.example" }, "No answer came from a.example in time. Check your internet connection, then try again."],
    [{ kind: "insecure", host: "api.modrinth.com" }, "The secure connection to api.modrinth.com failed. Check the computer's date and time, or the network's proxy."],
    [
      { kind: "proxy_refused", host: "cdn.modrinth.com", code: 502 },
      "The proxy between this computer and cdn.modrinth.com refused the connection (502). Check the network's proxy settings, then try again.",
    ],
    [{ kind: "proxy_refused", host: "api.modrinth.com" }, "The proxy between this computer and api.modrinth.com refused the connection. Check the network's proxy settings, then try again."],
    [{ kind: "proxy_unreachable" }, "The network's proxy could not be reached. Check the proxy settings, then try again."],
  ])("%j", (failure, sentence) => {
    expect(explainNetworkError(TEXT, failure)).toEqual({ sentence, detail: TEXT });
  });

  it.each<[string, FailureClass | null]>([
    // No kind from the launcher: no sentence, whatever the words.
    ["download failed: https://a.example/x: Couldn't connect to server", null],
    ["", { kind: "unreachable" }],
    // Kinds that are no network failure.
    [TEXT, { kind: "unknown_version", version: "9.99" }],
    [TEXT, { kind: "not_a_zip", file: "a.zip" }],
  ])("leaves %j without a sentence", (text, failure) => {
    expect(explainNetworkError(text, failure)).toBeNull();
  });
});
