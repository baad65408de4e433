// The media library: upload with progress, thumbnails, delete.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { call } from '../shared/api.js';
import { uploadUrl } from '../shared/upload_url.js';
import { Pager, Thumb, UploadButton, attempt, html, notifyOk } from './ui.js';

const LIMIT = 24;

export function Media() {
  const [page, setPage] = useState(1);
  const [result, setResult] = useState({ list: null, count: 0 });
  const load = useCallback(() => attempt(async () => {
    const r = await call('upload/getList', { page: String(page), limit: String(LIMIT) });
    setResult({ list: r.data || [], count: r.count });
  }), [page]);
  useEffect(() => { load(); }, [load]);

  const uploaded = (files) => {
    if (files.length) notifyOk(`已上传：${files.map((f) => f.file.name).join('、')}`);
    load();
  };
  const remove = async (m) => {
    if (!confirm(`从媒体库删除“${m.name}”？`)) return;
    if (await attempt(() => call('upload/del', { id: String(m.id) }), '已删除')) load();
  };
  return html`<section class="panel">
    <div class="toolbar">
      <${UploadButton} label="上传图片或视频" accept="image/*,video/mp4" multiple onDone=${uploaded} />
    </div>
    ${result.list === null ? html`<p>加载中…</p>` : result.list.length === 0
      ? html`<p class="empty">媒体库是空的。</p>`
      : html`<ul class="media-grid">${result.list.map((m) => html`<li key=${m.id} data-media=${m.id}>
          ${uploadUrl(m.path)
            ? html`<a href=${uploadUrl(m.path)} target="_blank" rel="noopener"><${Thumb} path=${m.path} alt=${m.name} /></a>`
            : html`<${Thumb} path=${m.path} alt=${m.name} />`}
          <span class="name" title=${m.path}>${m.name}</span>
          <button class="danger" onClick=${() => remove(m)}>删除</button></li>`)}</ul>`}
    <${Pager} page=${page} limit=${LIMIT} count=${result.count} onPage=${setPage} />
  </section>`;
}
