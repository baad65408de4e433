// The management API client: every call goes out in the encrypted parameter form and its reply
// is decrypted, exactly as any page client does. Errors become ApiError with a plain message.
import { makeCipher } from './crypto.js';

export const BASE = '/api/v1/manage/contract/';
// Where every page of this origin keeps the communication key once it has been accepted.
export const KEY_STORE = 'contract.console.key';
// A key as typed or pasted: spaces around it (a copied line, a phone's keyboard) are never part of it.
export const cleanKey = (text) => String(text ?? '').trim();

// Routes whose handlers read the query string only; all others read the form body.
const QUERY_ROUTES = new Set([
  'active/getList', 'active/getRecycle', 'active/detail', 'upload/getList',
  'contractRound/getList', 'contractRound/detail', 'contractClient/getList',
  'contractClient/detail', 'user/lastVersion',
]);

export class ApiError extends Error {}
// The server could not read the request, or its reply cannot be read here: most likely the key
// does not match the server's.
export class KeyMismatchError extends ApiError {}

let cipher = null;
export const setKey = (keyText) => { cipher = makeCipher(keyText); };
export const hasKey = () => cipher !== null;

function decodeReply(status, text) {
  if (status !== 200) {
    if (status === 500) throw new KeyMismatchError('服务器无法处理这个请求（HTTP 500）。请检查通信密钥是否与服务器的 AES_KEY 一致。');
    throw new ApiError(`服务器返回了错误（HTTP ${status}）。`);
  }
  let body;
  try {
    body = JSON.parse(cipher.decrypt(text));
  } catch {
    throw new KeyMismatchError('无法解密服务器的回复：通信密钥与服务器的 AES_KEY 不一致。');
  }
  if (body.code !== 0) throw new ApiError(`操作失败：${body.msg || '未知错误'}`);
  return body;
}

function encryptedParams(params) {
  if (!cipher) throw new ApiError('请先输入通信密钥。');
  return cipher.encrypt(JSON.stringify(params));
}

// Calls one route; resolves to the reply envelope ({code, msg, data, count}).
export async function call(route, params = {}) {
  const sealed = encryptedParams(params);
  const form = new URLSearchParams({ params: sealed });
  let res;
  try {
    res = QUERY_ROUTES.has(route)
      ? await fetch(`${BASE}${route}?${form}`)
      : await fetch(BASE + route, { method: 'POST', body: form });
  } catch {
    throw new ApiError('无法连接服务器，请确认服务器正在运行。');
  }
  return decodeReply(res.status, await res.text());
}

// Uploads one file as the multipart part "img"; onProgress gets a fraction from 0 to 1.
export function upload(file, params, onProgress) {
  const sealed = encryptedParams(params);
  return new Promise((resolve, reject) => {
    const form = new FormData();
    form.append('params', sealed);
    form.append('img', file, file.name);
    const xhr = new XMLHttpRequest();
    xhr.open('POST', BASE + 'upload/img');
    xhr.upload.onprogress = (e) => { if (e.lengthComputable) onProgress(e.loaded / e.total); };
    xhr.onload = () => {
      try { resolve(decodeReply(xhr.status, xhr.responseText)); } catch (e) { reject(e); }
    };
    xhr.onerror = () => reject(new ApiError('上传中断：无法连接服务器。'));
    xhr.send(form);
  });
}

// The address of a stored file ("upload/x.png" -> "/upload/x.png"), or '' when the path is not
// a file under /upload/ on this server. Stored paths come from whoever wrote the record (a guest
// can store one over the WebSocket), so the pages never request anything else with them: not an
// API route ("api/v1/.../user/exit"), nor another host ("//host/x.png").
export function uploadUrl(path) {
  if (typeof path !== 'string' || !path || /[\\?#]/.test(path)) return '';
  let url;
  try {
    url = new URL(path.replace(/^\/+/, ''), `${location.origin}/`);
  } catch {
    return '';
  }
  if (url.origin !== location.origin || !url.pathname.startsWith('/upload/')) return '';
  // An encoded slash or dot segment could still leave the folder on the server's side.
  const segments = url.pathname.slice('/upload/'.length).split('/');
  const safe = segments.every((s) => {
    let name;
    try { name = decodeURIComponent(s); } catch { return false; }
    return name !== '' && name !== '.' && name !== '..' && !/[\\/]/.test(name);
  });
  return safe ? url.pathname : '';
}

// The server's thumbnail of a stored image ("upload/thumb_x.png"), under the same rule.
export function uploadThumbUrl(path) {
  const file = uploadUrl(path);
  return file && file.replace(/([^/]+)$/, 'thumb_$1');
}

export const hasThumb = (path) => /\.(jpe?g|png|bmp|tiff?|webp)$/i.test(path || '');

// Unix seconds <-> the value of an <input type="datetime-local">, in local time.
export function toLocalInput(seconds) {
  const n = Number(seconds);
  if (!n) return '';
  const d = new Date(n * 1000);
  const pad = (v) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
export const fromLocalInput = (value) => (value ? String(Math.floor(new Date(value).getTime() / 1000)) : '');
export const formatTime = (seconds) => (Number(seconds) ? toLocalInput(seconds).replace('T', ' ') : '—');
