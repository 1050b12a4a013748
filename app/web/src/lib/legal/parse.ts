// The small markup of the legal documents: a front-matter block with `title`
// and `version`, then headings ("## "), list items ("- ") and paragraphs, with
// **bold** spans. Never fails: anything unexpected reads as body text.

export interface Span {
  text: string;
  bold: boolean;
}

export type Block =
  | { kind: "heading"; spans: Span[] }
  | { kind: "paragraph"; spans: Span[] }
  | { kind: "list"; items: Span[][] };

export interface LegalDoc {
  title: string;
  version: string;
  blocks: Block[];
}

export function parseSpans(text: string): Span[] {
  const spans: Span[] = [];
  const bold = /\*\*([^*]*)\*\*/g;
  let at = 0;
  for (let m = bold.exec(text); m; m = bold.exec(text)) {
    if (m.index > at) spans.push({ text: text.slice(at, m.index), bold: false });
    if (m[1]) spans.push({ text: m[1], bold: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) spans.push({ text: text.slice(at), bold: false });
  return spans.filter((s) => s.text !== "");
}

export function parseLegalDocument(text: string): LegalDoc {
  let lines = text.replace(/\r\n/g, "\n").split("\n");
  const meta: Record<string, string> = {};
  if (lines[0] === "---") {
    const end = lines.indexOf("---", 1);
    if (end > 0) {
      for (const line of lines.slice(1, end)) {
        const colon = line.indexOf(":");
        if (colon > 0) meta[line.slice(0, colon).trim()] = line.slice(colon + 1).trim();
      }
      lines = lines.slice(end + 1);
    }
  }

  const blocks: Block[] = [];
  let list: Span[][] | null = null;
  for (const line of lines) {
    if (line.startsWith("- ")) {
      if (!list) {
        list = [];
        blocks.push({ kind: "list", items: list });
      }
      list.push(parseSpans(line.slice(2)));
      continue;
    }
    list = null;
    if (line.startsWith("## ")) blocks.push({ kind: "heading", spans: parseSpans(line.slice(3)) });
    else if (line.trim() !== "") blocks.push({ kind: "paragraph", spans: parseSpans(line.trim()) });
  }
  return { title: meta.title ?? "", version: meta.version ?? "", blocks };
}
