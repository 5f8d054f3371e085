// Update signing for test builds: makes a throwaway minisign key pair and
// signs packages with it, so the stand-in can offer updates that a test
// build (which compiles in this key's public half) accepts.
//
//   node tools/standin/update-signing.mjs keygen DIR
//     writes DIR/pubkey.b64 (Base64 of the minisign public-key file, the
//     form the build compiles in) and DIR/secret.pem (never leaves DIR)
//   node tools/standin/update-signing.mjs sign DIR FILE [VERSION]
//     prints the Base64 of FILE's minisign signature file
import { createHash, createPrivateKey, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

/** The minisign key number is printed as a little-endian 64-bit number. */
const keyIdHex = (id) => Buffer.from(id).reverse().toString("hex").toUpperCase();

export function makeKeyPair() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const pk = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const file =
    `untrusted comment: minisign public key ${keyIdHex(keyId)}\n` +
    Buffer.concat([Buffer.from("Ed"), keyId, pk]).toString("base64") + "\n";
  return { keyId, privateKey, publicKeyFile: file, pubkeyB64: Buffer.from(file).toString("base64") };
}

export function writeKeyPair(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const k = makeKeyPair();
  const secret = join(dir, "secret.pem");
  writeFileSync(secret, k.privateKey.export({ format: "pem", type: "pkcs8" }), { mode: 0o600 });
  chmodSync(secret, 0o600);
  writeFileSync(join(dir, "keyid"), k.keyId.toString("hex") + "\n");
  writeFileSync(join(dir, "pubkey.b64"), k.pubkeyB64 + "\n");
  return k;
}

export function readKeyPair(dir) {
  return {
    keyId: Buffer.from(readFileSync(join(dir, "keyid"), "utf8").trim(), "hex"),
    privateKey: createPrivateKey(readFileSync(join(dir, "secret.pem"))),
    pubkeyB64: readFileSync(join(dir, "pubkey.b64"), "utf8").trim(),
  };
}

/**
 * Base64 of the minisign signature file of `data` (prehashed with BLAKE2b-512).
 * `version`, when given, goes into the trusted comment as "version:".
 */
export function signPackage(key, data, { fileName = "package", version, timestamp = Math.floor(Date.now() / 1000) } = {}) {
  const digest = createHash("blake2b512").update(data).digest();
  const sig = sign(null, digest, key.privateKey);
  let trusted = `timestamp:${timestamp}\tfile:${fileName}`;
  if (version !== undefined) trusted += `\tversion:${version}`;
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), key.privateKey);
  const file =
    "untrusted comment: signature from minisign secret key\n" +
    Buffer.concat([Buffer.from("ED"), key.keyId, sig]).toString("base64") + "\n" +
    `trusted comment: ${trusted}\n` +
    global.toString("base64") + "\n";
  return Buffer.from(file).toString("base64");
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [cmd, dir, file, version] = process.argv.slice(2);
  if (cmd === "keygen" && dir) {
    if (!existsSync(join(dir, "pubkey.b64"))) writeKeyPair(dir);
  } else if (cmd === "sign" && dir && file) {
    process.stdout.write(signPackage(readKeyPair(dir), readFileSync(file), { fileName: basename(file), version }) + "\n");
  } else {
    process.stderr.write("usage: update-signing.mjs keygen DIR | sign DIR FILE [VERSION]\n");
    process.exit(2);
  }
}
