// The rounds of one activity and the pad slots of each round.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { call, download } from '../shared/api.js';
import { uploadUrl } from '../shared/upload_url.js';
import { BoxEditor } from './boxes.js';
import { JoinDialog, screenLink } from './join.js';
import { Dialog, Field, ImageField, Thumb, attempt, html, notifyError, notifyOk } from './ui.js';

// The pad fields the server requires, with the values a new slot starts from.
const PAD_FIELDS = ['id', 'acid', 'sort', 'client_name', 'bg_img', 'mode', 'sign_img', 'follow_client_id',
  'font_size', 'pen_color', 'pc_pen_width', 'pc_pen_height', 'pc_pen_top', 'pc_pen_left',
  'drop_position_top', 'drop_position_left', 'drop_position_width', 'drop_position_time',
  'spare_mode', 'spare_round_id', 'spare_client_id', 'spare_img', 'spare_dynamic', 'hide'];

function newSlot(index) {
  return {
    id: '', sort: String(index + 1), client_name: `签字人${index + 1}`, bg_img: '', mode: '0', sign_img: '',
    follow_client_id: '0', font_size: '20', pen_color: '#000000', pc_pen_width: '480', pc_pen_height: '240',
    pc_pen_top: '600', pc_pen_left: String(120 + index * 560), drop_position_top: '0', drop_position_left: '0',
    drop_position_width: '240', drop_position_time: '1000', spare_mode: '0', spare_round_id: '0',
    spare_client_id: '0', spare_img: '', spare_dynamic: '', hide: '0',
  };
}

const asText = (pad) => Object.fromEntries(PAD_FIELDS.map((k) => [k, pad[k] == null ? '' : String(pad[k])]));

function SlotRow({ slot, index, onChange, onRemove }) {
  const set = (k) => (e) => onChange({ ...slot, [k]: e.target.value });
  const num = (k, label) => html`<input type="number" min="0" aria-label=${label} title=${label} value=${slot[k]} onInput=${set(k)} />`;
  return html`<tr class="slot">
    <td>${index + 1}</td>
    <td><input aria-label="签字人" value=${slot.client_name} onInput=${set('client_name')} required /></td>
    <td><input type="color" aria-label="笔色" value=${slot.pen_color} onInput=${set('pen_color')} /></td>
    <td class="box">${num('pc_pen_left', '左')}${num('pc_pen_top', '上')}${num('pc_pen_width', '宽')}${num('pc_pen_height', '高')}</td>
    <td>${slot.id ? `#${slot.id}` : '新'}</td>
    <td><button type="button" class="danger" onClick=${onRemove}>移除</button></td>
  </tr>`;
}

function RoundForm({ activity, round, onDone, onClose }) {
  const acid = String(activity.id);
  const [name, setName] = useState(round ? round.round_name : '');
  const [sort, setSort] = useState(round ? String(round.sort) : '1');
  // A new round starts on its activity's image: most rounds of an event share one backdrop.
  const [bg, setBg] = useState(round ? round.bg_img : (activity.img || ''));
  const [slots, setSlots] = useState(round ? null : [newSlot(0)]);
  const [removed, setRemoved] = useState([]);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!round) return;
    attempt(async () => {
      const r = await call('contractClient/getList', { acid, round_id: String(round.id), page: '1', limit: '1000' });
      setSlots((r.data || []).map(asText));
    });
  }, [round, acid]);

  const save = async (e) => {
    e.preventDefault();
    if (!slots.length) { notifyError('每个场次至少需要一个签字板。'); return; }
    setSaving(true);
    const ok = await attempt(async () => {
      const ids = [];
      for (const slot of slots) {
        const reply = await call('contractClient/edit', { ...slot, acid });
        ids.push(Number(slot.id || reply.data.id));
      }
      for (const id of removed) await call('contractClient/del', { acid, id });
      const fields = { acid, sort, round_name: name.trim(), bg_img: bg, client_ids: ids };
      if (round) fields.id = String(round.id);
      return call('contractRound/edit', fields);
    }, '场次已保存');
    setSaving(false);
    if (ok) onDone();
  };

  return html`<${Dialog} title=${round ? `编辑场次：${round.round_name}` : '新建场次'} onClose=${onClose} wide>
    <form onSubmit=${save}>
      <div class="columns">
        <div>
          <${Field} label="场次名称"><input name="round_name" value=${name} required maxlength="255" onInput=${(e) => setName(e.target.value)} /><//>
          <${Field} label="顺序（小的在前，0–255）"><input name="sort" type="number" min="0" max="255" value=${sort} required onInput=${(e) => setSort(e.target.value)} /><//>
        </div>
        <${ImageField} label="背景图片" value=${bg} onChange=${setBg} />
        ${round && round.contract_img && html`<div class="field"><span>合同图片（签署完成后生成）</span><${Thumb} path=${round.contract_img} /></div>`}
      </div>
      <h3>签字板</h3>
      <p class="hint">每个签字板在大屏上的签名区域：左、上、宽、高（大屏像素）。签字板上的书写区域与它形状相同。</p>
      ${slots !== null && html`<${BoxEditor} bg=${bg} slots=${slots}
        onChange=${(i, box) => setSlots(slots.map((x, j) => (j === i ? { ...x, ...box } : x)))} />`}
      ${slots === null ? html`<p>加载中…</p>` : html`<div class="scroll-x"><table class="list slots">
        <thead><tr><th>#</th><th>签字人</th><th>笔色</th><th>区域（左 上 宽 高）</th><th>编号</th><th></th></tr></thead>
        <tbody>${slots.map((s, i) => html`<${SlotRow} key=${s.id || `new-${i}`} slot=${s} index=${i}
          onChange=${(v) => setSlots(slots.map((x, j) => (j === i ? v : x)))}
          onRemove=${() => { if (s.id) setRemoved([...removed, s.id]); setSlots(slots.filter((_, j) => j !== i)); }} />`)}</tbody>
      </table></div>
      <button type="button" onClick=${() => setSlots([...slots, newSlot(slots.length)])}>添加签字板</button>`}
      <footer><button type="button" onClick=${onClose}>取消</button>
        <button class="primary" type="submit" disabled=${saving || slots === null}>${saving ? '保存中…' : '保存场次'}</button></footer>
    </form>
  <//>`;
}

// A file name from names an operator typed: without what Windows refuses in one.
const fileNamePart = (text) => String(text ?? '').replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '').trim();

// A stored file's download link, named for what it is ("第一轮-合同.png"): by the link itself,
// and by the server's answer to ?download= for a browser that goes by the header.
function downloadLink(path, name) {
  const src = uploadUrl(path);
  if (!src) return null;
  const ext = (/\.[A-Za-z0-9]+$/.exec(src) || [''])[0];
  const file = `${name}${ext}`;
  return { href: `${src}?download=${encodeURIComponent(file)}`, file };
}

// A finished round's result: the contract, opened full size from here, and each slot's
// signature beside its signer, each with a download link.
function Results({ activity, round, onClose }) {
  const [pads, setPads] = useState(null);
  useEffect(() => {
    attempt(async () => {
      const r = await call('contractClient/getList', { acid: String(activity.id), round_id: String(round.id), page: '1', limit: '1000' });
      setPads(r.data || []);
    });
  }, [activity, round]);
  const contract = uploadUrl(round.contract_img);
  const roundName = fileNamePart(round.round_name) || `场次${round.id}`;
  const contractFile = downloadLink(round.contract_img, `${roundName}-合同`);
  return html`<${Dialog} title=${`签署结果：${round.round_name}`} onClose=${onClose} wide>
    <div class="results">
      <figure class="contract">
        ${contract
          ? html`<a href=${contract} target="_blank" rel="noopener" title="在新窗口查看原图"><img src=${contract} alt="合同图片" /></a>`
          : html`<p class="empty">没有合同图片</p>`}
        <figcaption>合同图片 ${contractFile && html`<a href=${contractFile.href} download=${contractFile.file} title=${`保存为 ${contractFile.file}`}>下载</a>`}</figcaption>
      </figure>
      ${pads === null ? html`<p>加载中…</p>` : html`<ul class="signatures">${pads.map((p) => {
        const src = uploadUrl(p.sign_img);
        const file = downloadLink(p.sign_img, `${roundName}-${fileNamePart(p.client_name) || `签字板${p.id}`}`);
        return html`<li key=${p.id} data-pad=${p.id}><span class="name">${p.client_name}</span>
          ${src ? html`<img src=${src} alt=${`${p.client_name}的签名`} /><a href=${file.href} download=${file.file} title=${`保存为 ${file.file}`}>下载</a>`
            : html`<span class="empty">${p.sign_img ? '无效图片地址' : '没有签名'}</span>`}</li>`;
      })}</ul>`}
    </div>
  <//>`;
}

function bytesText(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

// Hands a file to the browser's downloads, as a link the operator clicked would.
function saveFile(blob, filename) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000); // the download may start late
}

const CLEAR_JOURNAL_TEXT = '清除后无法再导出动画或回放本轮，签名图片和合同图片保留。确定清除？';

export function Rounds({ activity, onBack }) {
  const acid = String(activity.id);
  const [rounds, setRounds] = useState(null);
  const [journals, setJournals] = useState(null); // round id -> the ink the server keeps of it
  const [exporting, setExporting] = useState(null);
  const [editing, setEditing] = useState(null);
  const [results, setResults] = useState(null);
  const [joining, setJoining] = useState(null);
  const load = useCallback(async () => {
    await attempt(async () => {
      setRounds((await call('contractRound/getList', { acid, page: '1', limit: '1000' })).data || []);
    });
    await attempt(async () => {
      const list = (await call('contractRound/journals', { acid })).data || [];
      setJournals(new Map(list.map((j) => [Number(j.round_id), j])));
    });
  }, [acid]);
  useEffect(() => { load(); }, [load]);
  const remove = async (r) => {
    if (!confirm(`删除场次“${r.round_name}”？`)) return;
    if (await attempt(() => call('contractRound/del', { acid, id: String(r.id) }))) { notifyOk('场次已删除'); load(); }
  };
  const exportRound = async (r) => {
    setExporting(r.id);
    const file = await attempt(() => download('contractRound/export', { id: String(r.id) }));
    setExporting(null);
    if (!file) return;
    saveFile(file.blob, file.filename);
    notifyOk(`已导出 ${file.filename}`);
  };
  const clearJournal = async (r) => {
    if (!confirm(CLEAR_JOURNAL_TEXT)) return;
    if (await attempt(() => call('contractRound/clearJournal', { id: String(r.id) }), '笔迹记录已清除')) load();
  };
  // A finished round's ink as the server keeps it; unknown while the list has not come.
  const journalText = (r) => {
    if (!journals) return '';
    const j = journals.get(Number(r.id));
    return j ? `笔迹记录 ${bytesText(Number(j.bytes) || 0)}` : '无笔迹记录';
  };
  return html`<section class="panel">
    <div class="toolbar">
      <button onClick=${onBack}>← 返回活动列表</button>
      <h2>${activity.active_name} · 场次</h2>
      <a class="button" href=${screenLink(location.origin, activity.id)} target="_blank" rel="noopener"
        title="在这台电脑上打开这个活动的大屏">打开大屏</a>
      <button class="primary" onClick=${() => setEditing({ round: null })}>新建场次</button>
    </div>
    ${rounds === null ? html`<p>加载中…</p>` : rounds.length === 0
      ? html`<p class="empty">这个活动还没有场次：点击“新建场次”。</p>`
      : html`<div class="scroll-x"><table class="list">
        <thead><tr><th>顺序</th><th>场次名称</th><th>背景</th><th>合同图片</th><th>签字板</th><th>状态</th><th>操作</th></tr></thead>
        <tbody>${rounds.map((r) => html`<tr key=${r.id} data-round=${r.id}>
          <td>${r.sort}</td><td class="name">${r.round_name}</td><td><${Thumb} path=${r.bg_img} /></td>
          <td><${Thumb} path=${r.contract_img} /></td><td class="count">${r.client_num}</td>
          <td>${r.status === 2 ? '已签署' : '未签署'}
            ${r.status === 2 && html`<div class="journal hint">${journalText(r)}</div>`}</td>
          <td class="actions"><button class="primary" onClick=${() => setJoining(r)}>二维码与链接</button>
            ${r.status === 2 && html`<button onClick=${() => setResults(r)}>结果</button>
              <button class="export" disabled=${exporting !== null} title="合同图片、签名图片、签名动画和校验清单，打包为 zip"
                onClick=${() => exportRound(r)}>${exporting === r.id ? '正在导出…' : '导出'}</button>
              ${journals?.has(Number(r.id)) && html`<button class="danger clear-journal" onClick=${() => clearJournal(r)}>清除笔迹记录</button>`}`}
            <button onClick=${() => setEditing({ round: r })}>编辑</button>
            <button class="danger" onClick=${() => remove(r)}>删除</button></td>
        </tr>`)}</tbody></table></div>`}
    ${editing && html`<${RoundForm} activity=${activity} round=${editing.round}
      onDone=${() => { setEditing(null); load(); }} onClose=${() => setEditing(null)} />`}
    ${results && html`<${Results} activity=${activity} round=${results} onClose=${() => setResults(null)} />`}
    ${joining && html`<${JoinDialog} activity=${activity} round=${joining} onClose=${() => setJoining(null)} />`}
  </section>`;
}
