// Small shared pieces of the console: markup helper, notices, dialogs, pager, image picker.
import { h } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import htm from 'htm';
import { call } from '../shared/api.js';
import { hasThumb, uploadThumbUrl, uploadUrl } from '../shared/upload_url.js';

export const html = htm.bind(h);

// One notice line: at the top of the page, or inside the open dialog, so that an error shows
// where the action that caused it was taken. Errors stay until closed, successes fade.
const noticeShowers = []; // the mounted notice lines, the innermost dialog's last
export const notifyError = (e) => noticeShowers[noticeShowers.length - 1]?.({ kind: 'error', text: e && e.message ? e.message : String(e) });
// A success mostly closes its dialog: it is told on the page's line.
export const notifyOk = (text) => noticeShowers[0]?.({ kind: 'ok', text });

export function Notice() {
  const [notice, setNotice] = useState(null);
  useEffect(() => {
    const show = (n) => setNotice({ ...n, at: Date.now() });
    noticeShowers.push(show);
    return () => noticeShowers.splice(noticeShowers.indexOf(show), 1);
  }, []);
  useEffect(() => {
    if (!notice || notice.kind !== 'ok') return undefined;
    const t = setTimeout(() => setNotice(null), 2500);
    return () => clearTimeout(t);
  }, [notice]);
  if (!notice) return null;
  return html`<div class="notice ${notice.kind}" role=${notice.kind === 'error' ? 'alert' : 'status'}>
    <span>${notice.text}</span>
    <button type="button" class="link" onClick=${() => setNotice(null)} aria-label="关闭">×</button>
  </div>`;
}

// Runs an async action, reporting its failure; resolves to its result or undefined.
export async function attempt(action, okText) {
  try {
    const result = await action();
    if (okText) notifyOk(okText);
    return result;
  } catch (e) {
    notifyError(e);
    return undefined;
  }
}

export function Dialog({ title, onClose, children, wide }) {
  useEffect(() => {
    const onKey = (e) => { if (e.key === 'Escape') onClose(); };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, [onClose]);
  return html`<div class="backdrop" onClick=${(e) => { if (e.target === e.currentTarget) onClose(); }}>
    <section class="dialog ${wide ? 'wide' : ''}" role="dialog" aria-label=${title}>
      <header><h2>${title}</h2><button type="button" class="link" onClick=${onClose} aria-label="关闭">×</button></header>
      <${Notice} />
      ${children}
    </section>
  </div>`;
}

export function Field({ label, children }) {
  return html`<label class="field"><span>${label}</span>${children}</label>`;
}

export function Pager({ page, limit, count, onPage }) {
  const pages = Math.max(1, Math.ceil(count / limit));
  return html`<nav class="pager">
    <button disabled=${page <= 1} onClick=${() => onPage(page - 1)}>上一页</button>
    <span>第 ${page} / ${pages} 页，共 ${count} 条</span>
    <button disabled=${page >= pages} onClick=${() => onPage(page + 1)}>下一页</button>
  </nav>`;
}

// A thumbnail that waits for the server to make it, then falls back to the file itself. A path
// that is not a file under /upload/ here is never requested: it shows as invalid.
export function Thumb({ path, alt }) {
  const file = uploadUrl(path);
  const first = hasThumb(path) ? uploadThumbUrl(path) : file;
  const [src, setSrc] = useState(first);
  const [tries, setTries] = useState(0);
  useEffect(() => { setSrc(first); setTries(0); }, [first]);
  if (!path) return html`<span class="thumb empty">无图片</span>`;
  if (!file) return html`<span class="thumb empty invalid" title=${String(path)}>无效图片地址</span>`;
  if (/\.mp4$/i.test(path)) return html`<video class="thumb" src=${file} muted preload="metadata"></video>`;
  const onError = () => {
    if (src === file) return;
    if (tries < 10) {
      setTimeout(() => { setTries(tries + 1); setSrc(`${uploadThumbUrl(path)}?try=${tries + 1}`); }, 300);
    } else {
      setSrc(file);
    }
  };
  return html`<img class="thumb" src=${src} alt=${alt || ''} loading="lazy" onError=${onError} />`;
}

// Lets the operator choose an image from the media library.
export function ImagePicker({ onPick, onClose }) {
  const [list, setList] = useState(null);
  useEffect(() => {
    attempt(async () => setList((await call('upload/getList', { page: '1', limit: '100' })).data || []));
  }, []);
  return html`<${Dialog} title="从媒体库选择图片" onClose=${onClose} wide>
    ${list === null ? html`<p>加载中…</p>` : list.length === 0
      ? html`<p>媒体库是空的：请先在“媒体库”中上传图片。</p>`
      : html`<ul class="media-grid">${list.map((m) => html`<li key=${m.id}>
          <button class="pick" onClick=${() => onPick(m.path)} title=${m.name}>
            <${Thumb} path=${m.path} alt=${m.name} /><span>${m.name}</span>
          </button></li>`)}</ul>`}
  <//>`;
}

// An image path field with its preview, a picker and a clear button.
export function ImageField({ label, value, onChange }) {
  const [picking, setPicking] = useState(false);
  return html`<div class="field image-field"><span>${label}</span>
    <div class="row"><${Thumb} path=${value} />
      <button type="button" onClick=${() => setPicking(true)}>选择图片</button>
      ${value && html`<button type="button" class="link" onClick=${() => onChange('')}>移除</button>`}
    </div>
    ${picking && html`<${ImagePicker} onClose=${() => setPicking(false)}
      onPick=${(p) => { setPicking(false); onChange(p); }} />`}
  </div>`;
}
