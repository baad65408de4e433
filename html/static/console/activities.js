// Activities: list with search and paging, create and edit, image, recycle bin and restore.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { call } from '../shared/api.js';
import { formatTime, fromLocalInput, toLocalInput } from './time.js';
import { Dialog, Field, ImageField, Pager, Thumb, attempt, html, notifyError } from './ui.js';
import { Rounds } from './rounds.js';

const LIMIT = 10;
const STATES = [['', '全部'], ['0', '未开始'], ['1', '进行中'], ['2', '已结束']];

// A new activity runs from the start of today to the end of the next day: saved as it comes,
// it is under way at once.
function newActivityDates(now = new Date()) {
  const day = (offset, h, m) => toLocalInput(new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset, h, m) / 1000);
  return [day(0, 0, 0), day(1, 23, 59)];
}

function ActivityForm({ activity, onDone, onClose }) {
  const [name, setName] = useState(activity ? activity.active_name : '');
  const [dates] = useState(() => (activity ? [toLocalInput(activity.begin_time), toLocalInput(activity.end_time)] : newActivityDates()));
  const [begin, setBegin] = useState(dates[0]);
  const [end, setEnd] = useState(dates[1]);
  const submit = async (e) => {
    e.preventDefault();
    if (begin && end && fromLocalInput(end) <= fromLocalInput(begin)) {
      notifyError('结束时间必须晚于开始时间。');
      return;
    }
    const fields = { active_name: name.trim(), begin_time: fromLocalInput(begin), end_time: fromLocalInput(end) };
    const ok = await attempt(() => (activity
      ? call('active/edit', { acid: String(activity.id), ...fields })
      : call('active/create', fields)), activity ? '活动已保存' : '活动已创建');
    if (ok) onDone();
  };
  return html`<${Dialog} title=${activity ? '编辑活动' : '新建活动'} onClose=${onClose}>
    <form onSubmit=${submit}>
      <${Field} label="活动名称"><input name="active_name" value=${name} required maxlength="255"
        onInput=${(e) => setName(e.target.value)} /><//>
      <${Field} label="开始时间"><input name="begin_time" type="datetime-local" value=${begin} required
        onInput=${(e) => setBegin(e.target.value)} /><//>
      <${Field} label="结束时间"><input name="end_time" type="datetime-local" value=${end} required
        onInput=${(e) => setEnd(e.target.value)} /><//>
      <footer><button type="button" onClick=${onClose}>取消</button>
        <button class="primary" type="submit">保存</button></footer>
    </form>
  <//>`;
}

function ImageDialog({ activity, onDone, onClose }) {
  const [img, setImg] = useState(activity.img || '');
  const save = async () => {
    if (!img) { notifyError('请先选择一张图片。'); return; }
    if (await attempt(() => call('active/uploadImg', { acid: String(activity.id), img }), '活动图片已保存')) onDone();
  };
  return html`<${Dialog} title=${`活动图片：${activity.active_name}`} onClose=${onClose}>
    <${ImageField} label="图片" value=${img} onChange=${setImg} />
    <footer><button onClick=${onClose}>取消</button><button class="primary" onClick=${save}>保存</button></footer>
  <//>`;
}

// The rounds of the activity named in the address; its list when it is gone.
function OpenedActivity({ acid }) {
  const [activity, setActivity] = useState(null);
  useEffect(() => {
    call('active/detail', { acid: String(acid) }).then((r) => r.data, () => null).then((a) => {
      if (a && a.id) { setActivity(a); return; }
      notifyError('找不到这个活动，它可能已被删除。');
      location.hash = 'activities';
    });
  }, [acid]);
  if (!activity) return html`<p>加载中…</p>`;
  return html`<${Rounds} activity=${activity} onBack=${() => { location.hash = 'activities'; }} />`;
}

export function Activities({ path = [] }) {
  const [recycle, setRecycle] = useState(false);
  const [query, setQuery] = useState({ name: '', status: '', page: 1 });
  const [search, setSearch] = useState('');
  const [result, setResult] = useState({ list: null, count: 0 });
  const [dialog, setDialog] = useState(null);
  const opened = /^\d+$/.test(path[0] || '') ? path[0] : null;

  const load = useCallback(() => attempt(async () => {
    const page = String(query.page);
    const reply = recycle
      ? await call('active/getRecycle', { limit: String(LIMIT), page })
      : await call('active/getList', { active_name: query.name, status: query.status, limit: String(LIMIT), page });
    setResult({ list: reply.data || [], count: reply.count });
  }), [recycle, query]);
  useEffect(() => { if (!opened) load(); }, [load, opened]);

  const done = () => { setDialog(null); load(); };
  const remove = async (a) => {
    if (!confirm(`把活动“${a.active_name}”移入回收站？`)) return;
    if (await attempt(() => call('active/del', { acid: String(a.id) }), '已移入回收站')) load();
  };
  const restore = async (a) => {
    if (await attempt(() => call('active/popRecycle', { acid: String(a.id) }), '活动已恢复')) load();
  };

  if (opened) return html`<${OpenedActivity} key=${opened} acid=${opened} />`;

  return html`<section class="panel">
    <div class="toolbar">
      <div class="tabs small">
        <button class=${recycle ? '' : 'active'} onClick=${() => { setRecycle(false); setQuery({ ...query, page: 1 }); }}>活动列表</button>
        <button class=${recycle ? 'active' : ''} onClick=${() => { setRecycle(true); setQuery({ ...query, page: 1 }); }}>回收站</button>
      </div>
      ${!recycle && html`<form class="search" onSubmit=${(e) => { e.preventDefault(); setQuery({ ...query, name: search.trim(), page: 1 }); }}>
        <input type="search" placeholder="按活动名称搜索" value=${search} onInput=${(e) => setSearch(e.target.value)} />
        <select aria-label="状态" value=${query.status} onChange=${(e) => setQuery({ ...query, status: e.target.value, page: 1 })}>
          ${STATES.map(([v, t]) => html`<option value=${v}>${t}</option>`)}
        </select>
        <button type="submit">搜索</button>
      </form>`}
      ${!recycle && html`<button class="primary" onClick=${() => setDialog({ kind: 'form' })}>新建活动</button>`}
    </div>
    ${result.list === null ? html`<p>加载中…</p>` : result.list.length === 0
      ? html`<p class="empty">${recycle ? '回收站是空的。' : '还没有活动：点击“新建活动”开始。'}</p>`
      : html`<table class="list">
        <thead><tr><th>编号</th><th>图片</th><th>活动名称</th><th>开始</th><th>结束</th><th>场次</th><th>操作</th></tr></thead>
        <tbody>${result.list.map((a) => html`<tr key=${a.id} data-acid=${a.id}>
          <td>${a.active_no}</td><td><${Thumb} path=${a.img} /></td><td class="name">${a.active_name}</td>
          <td>${formatTime(a.begin_time)}</td><td>${formatTime(a.end_time)}</td><td>${a.round_num}</td>
          <td class="actions">${recycle
            ? html`<button onClick=${() => restore(a)}>恢复</button>`
            : html`<button class="primary" onClick=${() => { location.hash = `activities/${a.id}`; }}>场次</button>
              <button onClick=${() => setDialog({ kind: 'form', activity: a })}>编辑</button>
              <button onClick=${() => setDialog({ kind: 'image', activity: a })}>图片</button>
              <button class="danger" onClick=${() => remove(a)}>删除</button>`}</td>
        </tr>`)}</tbody></table>`}
    <${Pager} page=${query.page} limit=${LIMIT} count=${result.count} onPage=${(p) => setQuery({ ...query, page: p })} />
    ${dialog && dialog.kind === 'form' && html`<${ActivityForm} activity=${dialog.activity} onDone=${done} onClose=${() => setDialog(null)} />`}
    ${dialog && dialog.kind === 'image' && html`<${ImageDialog} activity=${dialog.activity} onDone=${done} onClose=${() => setDialog(null)} />`}
  </section>`;
}
