// Small pieces both ceremony pages share: elements built without HTML parsing, a notice line,
// and the communication key (from the address's #key=…, or remembered from an earlier visit).
import { KEY_STORE, cleanKey } from '../console/api.js';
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
// so that it does not stay on a screen the audience sees. Returns it, or '' when there is none.
function takeAddressKey() {
  // Read by hand: URLSearchParams would turn a "+" of the key into a space.
  const match = /(?:^#|&)key=([^&]*)/.exec(location.hash);
  let fromAddress = '';
  try { fromAddress = match ? cleanKey(decodeURIComponent(match[1])) : ''; } catch { /* not a key */ }
  if (!fromAddress) return '';
  localStorage.setItem(KEY_STORE, fromAddress);
  history.replaceState(null, '', location.pathname + location.search);
  return fromAddress;
}

const usable = (key) => {
  try {
    makeCipher(key);
    return true;
  } catch {
    return false;
  }
};

// The key to start with: from the address, or remembered; '' when none fits (then ask for it).
export function storedKey() {
  takeAddressKey();
  const key = localStorage.getItem(KEY_STORE) || '';
  return usable(key) ? key : '';
}

// A link with #key=… opened in a tab already showing the page only changes the hash: the page
// is not loaded again, so the new key is handed to `use` here.
export function watchAddressKey(use) {
  addEventListener('hashchange', () => {
    const key = takeAddressKey();
    if (key && usable(key)) use(key);
  });
}

// Forgets a key the server refused, so that the next visit asks instead of failing again; a key
// stored meanwhile by another page of this origin is kept.
export function forgetKey(key) {
  const stored = localStorage.getItem(KEY_STORE);
  if (stored !== null && (key === undefined || stored === key || !usable(stored))) localStorage.removeItem(KEY_STORE);
}

// Shows the key form in `host` (made visible) and resolves with the key once one of the right
// length is given; with null when `signal` aborts first (the form is then removed).
export function askKey(host, reason, { signal } = {}) {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve(null);
    // Typed on phones too: no capital letter or correction may slip into it while it is shown.
    const input = el('input', {
      name: 'key', type: 'password', autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off',
      spellcheck: 'false', placeholder: '16 个字符', required: true, 'aria-label': '通信密钥',
    });
    const toggle = el('button', {
      type: 'button',
      class: 'show-key',
      'aria-pressed': 'false',
      onclick: () => {
        const show = input.type === 'password';
        input.type = show ? 'text' : 'password';
        toggle.textContent = show ? '隐藏' : '显示';
        toggle.setAttribute('aria-pressed', String(show));
        input.focus();
      },
    }, '显示');
    const error = el('p', { class: 'error', role: 'alert' });
    const close = () => {
      form.remove();
      if (!host.childElementCount) host.hidden = true;
    };
    const form = el('form', {
      class: 'key-form',
      onsubmit: (e) => {
        e.preventDefault();
        const key = cleanKey(input.value);
        try {
          makeCipher(key);
        } catch (err) {
          error.textContent = err instanceof KeyError ? err.message : String(err);
          return;
        }
        localStorage.setItem(KEY_STORE, key);
        close();
        resolve(key);
      },
    },
    el('h2', {}, reason),
    el('p', {}, '请输入服务器的通信密钥 AES_KEY（16 个字符，在服务器目录的 .env 文件里）。'),
    el('div', { class: 'key-row' }, input, toggle), error, el('button', { type: 'submit', class: 'primary' }, '确定'));
    signal?.addEventListener('abort', () => {
      close();
      resolve(null);
    }, { once: true });
    host.replaceChildren(form);
    host.hidden = false;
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
