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
});
