import { describe, expect, it } from "vitest";
import { parseLegalDocument, parseSpans } from "./parse";

const plain = (text: string) => ({ text, bold: false });
const bold = (text: string) => ({ text, bold: true });

describe("legal markup", () => {
  it.each([
    ["**Modrinth:** to search", [bold("Modrinth:"), plain(" to search")]],
    ["no bold here", [plain("no bold here")]],
    ["a **b** c **d**", [plain("a "), bold("b"), plain(" c "), bold("d")]],
    ["****empty bold dropped", [plain("empty bold dropped")]],
    ["**not closed", [plain("**not closed")]],
    ["**a*b** stays", [plain("**a*b** stays")]],
    ["", []],
  ])("spans of %j", (text, spans) => expect(parseSpans(text)).toEqual(spans));

  it("reads the front matter and the blocks", () => {
    const doc = parseLegalDocument(
      [
        "---",
        "title: User agreement",
        "version:  2026-10-25 ",
        ":ignored",
        "note: a: b",
        "---",
        "Opening **words**.",
        "## What it is",
        "- one",
        "- **two:** more",
        "",
        "- three",
        "   spaced paragraph   ",
        "- four",
        "after",
      ].join("\r\n"),
    );
    expect(doc.title).toBe("User agreement");
    expect(doc.version).toBe("2026-10-25");
    expect(doc.blocks).toEqual([
      { kind: "paragraph", spans: [plain("Opening "), bold("words"), plain(".")] },
      { kind: "heading", spans: [plain("What it is")] },
      { kind: "list", items: [[plain("one")], [bold("two:"), plain(" more")]] },
      { kind: "list", items: [[plain("three")]] },
      { kind: "paragraph", spans: [plain("spaced paragraph")] },
      { kind: "list", items: [[plain("four")]] },
      { kind: "paragraph", spans: [plain("after")] },
    ]);
  });

  it.each([
    ["no front matter", "## Heading\ntext", 2],
    ["an unclosed front matter", "---\ntitle: x\nbody", 3],
    ["an empty text", "", 0],
  ])("%s gives no title or version and keeps every line as body", (_what, text, blocks) => {
    const doc = parseLegalDocument(text);
    expect([doc.title, doc.version]).toEqual(["", ""]);
    expect(doc.blocks).toHaveLength(blocks);
  });

  it("a heading ends a list", () => {
    const doc = parseLegalDocument("- a\n## H\n- b");
    expect(doc.blocks.map((b) => b.kind)).toEqual(["list", "heading", "list"]);
  });
});

describe("the two documents", async () => {
  const { USER_AGREEMENT, PRIVACY_POLICY } = await import("./documents");
  const { AGREEMENT_VERSION, PRIVACY_VERSION, TERMS_VERSION } = await import("./version");

  it.each([
    ["user agreement", USER_AGREEMENT, "User agreement", AGREEMENT_VERSION, 10],
    ["privacy policy", PRIVACY_POLICY, "Privacy", PRIVACY_VERSION, 7],
  ])("the %s carries the version that acceptance stores", (_what, text, title, version, headings) => {
    const doc = parseLegalDocument(text);
    expect([doc.title, doc.version]).toEqual([title, version]);
    expect(doc.blocks[0].kind).toBe("paragraph");
    expect(doc.blocks.filter((b) => b.kind === "heading")).toHaveLength(headings);
  });

  it("stores both versions as one pair", () => expect(TERMS_VERSION).toBe("2026-10-25/2026-10-25"));

  const headings = (text: string) =>
    parseLegalDocument(text)
      .blocks.filter((b) => b.kind === "heading")
      .map((b) => (b.kind === "heading" ? b.spans.map((s) => s.text).join("") : ""));
  // Each section's words as read, bold or not, a list item per line.
  const sections = (text: string) => {
    const out: Record<string, string> = {};
    let at = "";
    for (const b of parseLegalDocument(text).blocks) {
      const words = b.kind === "list" ? b.items.map((i) => i.map((s) => s.text).join("")).join("\n") : b.spans.map((s) => s.text).join("");
      if (b.kind === "heading") at = words;
      else out[at] = (out[at] ? out[at] + "\n" : "") + words;
    }
    return out;
  };

  it("the sections come in their order", () => {
    expect(headings(USER_AGREEMENT)).toEqual([
      "What Tarnwick is",
      "Who can use it",
      "What you may do",
      "What you may not do",
      "Mods and other downloads",
      "Capes, screenshots and other things you upload",
      "Updates",
      "No warranty",
      "Ending",
      "Changes to this agreement",
    ]);
    expect(headings(PRIVACY_POLICY)).toEqual([
      "On your computer",
      "What the launcher connects to",
      "Online features in the game",
      "This website",
      "Your choices",
      "Children",
      "Changes",
    ]);
  });

  it.each([
    ["user agreement", "Mods and other downloads", /Mojang/],
    ["user agreement", "Mods and other downloads", /Fabric.*FabricMC/],
    ["user agreement", "Mods and other downloads", /Java.*Eclipse Adoptium/],
    ["user agreement", "Mods and other downloads", /Modrinth/],
    ["user agreement", "Capes, screenshots and other things you upload", /every new cape passes an automatic review/i],
    ["user agreement", "Updates", /signature.*checksum/],
    ["user agreement", "Ending", /^Either of us may end your use of Tarnwick at any time: you .*, the maker .*\.$/],
    ["user agreement", "Changes to this agreement", /date of this agreement is its version/],
    ["privacy policy", "Online features in the game", /last time you played/],
    ["privacy policy", "Online features in the game", /version of the client/],
    ["privacy policy", "Online features in the game", /players near you.*without storing these look-ups/],
    ["privacy policy", "Online features in the game", /checks every new cape image automatically/],
    ["privacy policy", "Online features in the game", /screenshots after 90 days/],
    ["privacy policy", "This website", /no cookies/],
    ["privacy policy", "This website", /access logs are kept for 14 days/],
    ["privacy policy", "Your choices", /Turn off the online features/],
    ["privacy policy", "Your choices", /Remove your cape and your screenshots/],
    ["privacy policy", "Your choices", /Uninstall/],
    ["privacy policy", "Changes", /date of this policy is its version/],
  ])("the %s says under %j: %s", (what, heading, point) => {
    const text = what === "user agreement" ? USER_AGREEMENT : PRIVACY_POLICY;
    expect(sections(text)[heading]).toMatch(point);
  });
});
