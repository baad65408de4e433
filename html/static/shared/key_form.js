// The form that asks for the communication key, over a ceremony page or as the console's first
// screen. Built without HTML parsing: titles, texts and error messages go in as text.
import { makeCipher } from './cipher.js';
import { el } from './el.js';
import { cleanKey, rememberKey } from './key.js';

const INTRO = '请输入服务器的通信密钥 AES_KEY（16 个字符，在服务器目录的 .env 文件里）。';

// Shows the form in `host` (made visible) and resolves with the key once one is accepted: 16
// bytes long, and `check(key)` (the console's round trip to the server) did not throw. The key
// is then remembered. Resolves with null when `signal` aborts first (the form is then removed).
// `intro` is text or nodes; `busy` is the button's text while `check` runs.
export function askKey(host, {
  title, intro = INTRO, submit = '确定', busy = submit, className = 'key-form', label, check, signal,
} = {}) {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve(null);
    let settled = false;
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
    const button = el('button', { type: 'submit', class: 'primary' }, submit);
    const finish = (key) => {
      settled = true;
      form.remove();
      if (!host.childElementCount) host.hidden = true;
      resolve(key);
    };
    const accept = async (e) => {
      e.preventDefault();
      const key = cleanKey(input.value);
      error.textContent = '';
      button.disabled = true;
      button.textContent = busy;
      try {
        makeCipher(key); // a key of another length is refused here, in plain words
        if (check) await check(key);
      } catch (err) {
        if (settled) return;
        error.textContent = err?.message || String(err);
        button.disabled = false;
        button.textContent = submit;
        return;
      }
      if (settled) return; // the form was taken away while the server was asked
      rememberKey(key);
      finish(key);
    };
    const form = el('form', { class: className, 'aria-label': label, onsubmit: accept },
      el('h2', {}, title),
      el('p', {}, intro),
      el('div', { class: 'key-row' }, input, toggle), error, button);
    signal?.addEventListener('abort', () => { if (!settled) finish(null); }, { once: true });
    host.replaceChildren(form);
    host.hidden = false;
    input.focus();
  });
}
