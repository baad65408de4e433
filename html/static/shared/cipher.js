// AES-128-CBC with the key as IV, PKCS#7 padding, standard base64: the parameter and reply
// encryption the server speaks. Pure JS, so it also works on plain-HTTP event networks where
// browsers withhold WebCrypto.
import { cbc } from '../vendor/noble-ciphers/aes.js';

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

export function toBase64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

export function fromBase64(text) {
  const bin = atob(text.trim());
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export class KeyError extends Error {}

// A cipher for one 16-character key; throws KeyError on a key of another length.
export function makeCipher(keyText) {
  const key = utf8.encode(keyText);
  if (key.length !== 16) throw new KeyError(`通信密钥必须是 16 个字节，现在是 ${key.length} 个`);
  return {
    encrypt: (text) => toBase64(cbc(key, key).encrypt(utf8.encode(text))),
    decrypt: (base64) => strictUtf8.decode(cbc(key, key).decrypt(fromBase64(base64))),
  };
}
