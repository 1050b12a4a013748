// The file chooser's filter for pack files. It only narrows what the chooser
// lists: which kind a file is, the launcher answers (inspect_file), never its
// name's ending.
import type { DialogFilter } from "./host/client";

// "All files" after it: a pack saved under another name ("x.mrpack.download")
// is still a pack, and the launcher tells which.
export const PACK_FILE_FILTER: DialogFilter[] = [
  { name: "Pack file", extensions: ["lcpack", "mrpack", "zip", "tarnwickpack"] },
  { name: "All files", extensions: ["*"] },
];
