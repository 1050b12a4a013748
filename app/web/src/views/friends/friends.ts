// What a sent share left out because Modrinth does not know it: the first
// four names, then how many more.
export function leftOutNote(leftOut: readonly string[] | null | undefined): string {
  const names = Array.isArray(leftOut) ? leftOut : [];
  if (!names.length) return "";
  const more = names.length > 4 ? ` and ${names.length - 4} more` : "";
  return ` Not on Modrinth, left out: ${names.slice(0, 4).join(", ")}${more}.`;
}

// Friends connect once the player has played with Tarnwick Client; where the
// client is built for none of the instances' versions, its switch is off in
// every instance's settings, so that advice leads nowhere: this says why, and
// what would work. Null while some instance can turn the client on, or there
// is no instance yet.
export function clientNowhere(instances: readonly { minecraft: string; client_available: boolean }[], built: readonly string[]): string | null {
  if (!instances.length || instances.some((i) => i.client_available)) return null;
  const versions = [...new Set(instances.map((i) => i.minecraft))];
  const make = built.length ? ` Make an instance of Minecraft ${built.join(", ")} and play it once to connect.` : "";
  return `Friends connect once you play with Tarnwick Client, which is not built for Minecraft ${versions.join(", ")} yet, so none of your instances can turn it on.${make}`;
}
