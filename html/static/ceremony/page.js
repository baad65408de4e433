// Small pieces both ceremony pages share: elements built without HTML parsing, a notice line,
// and the communication key (from the address's #key=…, or remembered from an earlier visit).
import { KEY_STORE } from '../console/api.js';
import { KeyError, makeCipher } from '../console/crypto.js';

// el('button', {class: 'x', onclick}, 'text', child…): text always goes in as text, never HTML.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else if (name === 'class') node.className = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  node.append(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

export const params = new URLSearchParams(location.search);

// The key given in the address wins and is remembered; it is then removed from the address bar
// so that it does not stay on a screen the audience sees.
export function storedKey() {
  // Read by hand: URLSearchParams would turn a "+" of the key into a space.
  const match = /(?:^#|&)key=([^&]*)/.exec(location.hash);
  let fromAddress = '';
  try { fromAddress = match ? decodeURIComponent(match[1]) : ''; } catch { /* not a key */ }
  if (fromAddress) {
    localStorage.setItem(KEY_STORE, fromAddress);
    history.replaceState(null, '', location.pathname + location.search);
  }
  const key = localStorage.getItem(KEY_STORE) || '';
  try {
    makeCipher(key);
    return key;
  } catch {
    return ''; // none, or not 16 bytes: ask for it
  }
}

export const forgetKey = () => localStorage.removeItem(KEY_STORE);

// Asks for the key in a small form inside `host`; resolves once a key of the right length is given.
export function askKey(host, reason) {
  return new Promise((resolve) => {
    const input = el('input', { name: 'key', type: 'password', autocomplete: 'off', placeholder: '16 个字符', required: true });
    const error = el('p', { class: 'error', role: 'alert' });
    const form = el('form', {
      class: 'key-form',
      onsubmit: (e) => {
        e.preventDefault();
        try {
          makeCipher(input.value);
        } catch (err) {
          error.textContent = err instanceof KeyError ? err.message : String(err);
          return;
        }
        localStorage.setItem(KEY_STORE, input.value);
        form.remove();
        resolve(input.value);
      },
    },
    el('h2', {}, reason),
    el('p', {}, '请输入服务器的通信密钥 AES_KEY（16 个字符，在服务器目录的 .env 文件里）。'),
    input, error, el('button', { type: 'submit' }, '确定'));
    host.replaceChildren(form);
    input.focus();
  });
}

// One notice line: errors stay until the next notice, other notices fade.
export function noticeLine(node) {
  let timer = 0;
  return (text, kind = 'info') => {
    clearTimeout(timer);
    node.textContent = text;
    node.className = `notice ${kind}`;
    node.hidden = !text;
    if (kind !== 'error') timer = setTimeout(() => { node.hidden = true; }, 4000);
  };
}

// A failure reply in plain words.
export const failureText = (envelope) => envelope.msg || '服务器报告了一个错误';
