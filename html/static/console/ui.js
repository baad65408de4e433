// Small shared pieces of the console: markup helper, notices, dialogs, pager, image picker.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import htm from 'htm';
import { call, upload } from '../shared/api.js';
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

// A button that uploads files into the media library, one after the other, with a progress bar.
// onDone(uploaded) gets [{file, path}] of those that went up; the first failure stops the rest
// and is shown where the button is.
export function UploadButton({ label, accept, multiple = false, onDone }) {
  const [progress, setProgress] = useState(null);
  const input = useRef(null);
  const send = async (files) => {
    const uploaded = [];
    for (const file of files) {
      setProgress({ name: file.name, fraction: 0 });
      const reply = await attempt(() => upload(file, {}, (fraction) => setProgress({ name: file.name, fraction }))
        .catch((e) => { throw new Error(`“${file.name}”没有上传：${e.message}`); }));
      if (!reply) break;
      uploaded.push({ file, path: reply.data.path });
    }
    setProgress(null);
    if (input.current) input.current.value = '';
    onDone(uploaded);
  };
  return html`<span class="upload">
    <label class="button primary ${progress ? 'busy' : ''}">${label}
      <input ref=${input} type="file" name="img" accept=${accept} multiple=${multiple} hidden
        disabled=${progress !== null} onChange=${(e) => send([...e.target.files])} /></label>
    ${progress && html`<span class="progress" aria-label="上传进度">
      <span>${progress.name}</span><progress max="1" value=${progress.fraction}></progress>
      <span>${Math.round(progress.fraction * 100)}%</span></span>`}
  </span>`;
}

// Lets the operator choose an image from the media library, or upload one here and take it.
export function ImagePicker({ onPick, onClose }) {
  const [list, setList] = useState(null);
  useEffect(() => {
    attempt(async () => setList((await call('upload/getList', { page: '1', limit: '100' })).data || []));
  }, []);
  const uploaded = (files) => { if (files.length) onPick(files[0].path); };
  return html`<${Dialog} title="从媒体库选择图片" onClose=${onClose} wide>
    <div class="toolbar picker-upload">
      <${UploadButton} label="上传新图片" accept="image/*" onDone=${uploaded} />
      <span class="hint">上传后直接选用，图片也会留在媒体库中。</span>
    </div>
    ${list === null ? html`<p>加载中…</p>` : list.length === 0
      ? html`<p class="empty">媒体库是空的：点击“上传新图片”。</p>`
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
