// The management API client of the console and the big screen: every call goes out in the
// encrypted parameter form and its reply is decrypted, exactly as any page client does. Errors
// become ApiError with a plain message.
import { makeCipher } from './cipher.js';

export const BASE = '/api/v1/manage/contract/';

// Routes whose handlers read the query string only; all others read the form body.
const QUERY_ROUTES = new Set([
  'active/getList', 'active/getRecycle', 'active/detail', 'upload/getList',
  'contractRound/getList', 'contractRound/detail', 'contractClient/getList',
  'contractClient/detail', 'user/lastVersion', 'contractRound/journals', 'contractRound/timeline',
  'contractRound/export', 'contractClient/tokens',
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
    if (status === 413) throw new ApiError('文件太大，服务器不接收（上限由服务器的 UPLOAD_MAX_BYTES 设置）。');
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

// Sends one route's request, in the query or the form body as its handler reads it.
async function send(route, params) {
  const sealed = encryptedParams(params);
  const form = new URLSearchParams({ params: sealed });
  try {
    return QUERY_ROUTES.has(route)
      ? await fetch(`${BASE}${route}?${form}`)
      : await fetch(BASE + route, { method: 'POST', body: form });
  } catch {
    throw new ApiError('无法连接服务器，请确认服务器正在运行。');
  }
}

// Calls one route; resolves to the reply envelope ({code, msg, data, count}).
export async function call(route, params = {}) {
  const res = await send(route, params);
  return decodeReply(res.status, await res.text());
}

// The file name a Content-Disposition header gives: the UTF-8 one (filename*) when there is one.
function fileNameOf(header) {
  const extended = /filename\*\s*=\s*UTF-8''([^;\s]+)/i.exec(header || '');
  if (extended) {
    try {
      return decodeURIComponent(extended[1]);
    } catch { /* a malformed name: the plain one below */ }
  }
  const plain = /filename\s*=\s*(?:"([^"]*)"|([^;\s]+))/i.exec(header || '');
  return (plain && (plain[1] ?? plain[2])) || 'download.zip';
}

// Calls a route that answers with a zip file; resolves to {blob, filename}. A refusal comes as
// the usual encrypted envelope and is thrown as call() throws it.
export async function download(route, params = {}) {
  const res = await send(route, params);
  const type = res.headers.get('Content-Type') || '';
  if (res.status === 200 && /^application\/zip\b/i.test(type)) {
    return { blob: await res.blob(), filename: fileNameOf(res.headers.get('Content-Disposition')) };
  }
  decodeReply(res.status, await res.text());
  throw new ApiError('服务器没有返回文件。');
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
