// Small stored (uncompressed) ZIP archives for end-to-end fixtures: mod jars
// with a fabric.mod.json or a Forge mods.toml, packs and exports; and a reader
// for the archives the launcher writes (stored or deflated entries).
import { writeFileSync } from "node:fs";
import { crc32, inflateRawSync } from "node:zlib";

// `entries`: an object of name -> content, or [name, content] pairs in order;
// a content is text or a Buffer.
export function zipBytes(entries) {
  const list = Array.isArray(entries) ? entries : Object.entries(entries);
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of list) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(list.length, 8);
  end.writeUInt16LE(list.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

export function writeZip(path, entries) {
  writeFileSync(path, zipBytes(entries));
}

// A Fabric mod jar; `extra` is merged into its fabric.mod.json.
export function fabricJar(id, version, name, extra = {}) {
  const meta = { schemaVersion: 1, id, version, name, environment: "*", ...extra };
  return zipBytes({ "fabric.mod.json": JSON.stringify(meta) });
}

export function forgeJar(modId) {
  return zipBytes({ "META-INF/mods.toml": `modLoader="javafml"\n[[mods]]\nmodId="${modId}"\n` });
}

// The entries of a ZIP archive in central-directory order, as [name, Buffer]
// pairs. No ZIP64 and no archive comment, which the launcher never writes.
export function readZip(bytes) {
  const buf = Buffer.from(bytes);
  const end = buf.length - 22;
  if (buf.readUInt32LE(end) !== 0x06054b50) throw new Error("no end of central directory");
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const out = [];
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error("bad central directory entry");
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 20);
    const nameLength = buf.readUInt16LE(at + 28);
    const extraLength = buf.readUInt16LE(at + 30);
    const commentLength = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString("utf8", at + 46, at + 46 + nameLength);
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(start, start + size);
    if (method !== 0 && method !== 8) throw new Error(`${name}: compression method ${method}`);
    out.push([name, method === 8 ? inflateRawSync(raw) : Buffer.from(raw)]);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return out;
}
