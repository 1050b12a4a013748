// What a sent share left out because Modrinth does not know it: the first
// four names, then how many more.
export function leftOutNote(leftOut: readonly string[] | null | undefined): string {
  const names = Array.isArray(leftOut) ? leftOut : [];
  if (!names.length) return "";
  const more = names.length > 4 ? ` and ${names.length - 4} more` : "";
  return ` Not on Modrinth, left out: ${names.slice(0, 4).join(", ")}${more}.`;
}
