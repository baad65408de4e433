// 开场前检查: before the audience arrives, one page that says for each thing a ceremony needs
// whether it is right, and when not, what to do. Its proof that phones get through is a test QR
// code: a phone that scans it reaches the server and shows up in the list here.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../shared/api.js';
import { uploadUrl } from '../shared/upload_url.js';
import { AddressPicker, QrCode, screenLink, useAddresses } from './join.js';
import { Lockdown, useSecurity } from './security.js';
import { attempt, html } from './ui.js';

const PROBES_MS = 1000; // a phone that scanned shows up within a second
const PREFLIGHT_MS = 5000; // the big screen and the rest are read again while the page is open

// As the big screen lays out its stage: see ceremony/bigscreen.js.
const DEFAULT_STAGE = [1920, 1080];
const MAX_STAGE = 4096;
const PAPER = '#fbf7ef';
const SAMPLE_SIDE = 1024; // the background is measured at most this large: plenty for an average
const MIN_CONTRAST = 3; // WCAG's least contrast for large text and strokes

const MARKS = { ok: '✔', warn: '!', bad: '✘', wait: '…' };

const bytes = (n) => {
  if (n >= 1 << 30) return `${(n / (1 << 30)).toFixed(1)} GB`;
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(0)} MB`;
  return `${Math.round(n / 1024)} KB`;
};
const clock = (ms) => new Date(ms).toLocaleTimeString('zh-CN', { hour12: false });
const ms = (v) => {
  const n = Number(v);
  return `${n < 10 ? n.toFixed(1) : Math.round(n)} ms`;
};

// One line of the check list; `state` ok, warn, bad or wait. A fine line says 正常; any other
// says what is wrong and what to do.
function Check({ id, state, title, text, children }) {
  return html`<li class="check ${state}" data-check=${id}>
    <span class="mark" aria-hidden="true">${MARKS[state]}</span>
    <div class="body">
      <strong>${title}</strong>
      <span class="verdict">${state === 'ok' ? '正常' : state === 'wait' ? '检查中…' : ''}</span>
      ${text && html`<p class="text">${text}</p>`}
      ${children}
    </div>
  </li>`;
}

// Reads `read` now and every `every` ms while mounted; an error is kept beside the last result.
function usePolled(read, every) {
  const [state, setState] = useState({ data: null, error: '' });
  const [again, setAgain] = useState(0);
  useEffect(() => {
    let stopped = false;
    let timer = 0;
    const run = async () => {
      try {
        const data = await read();
        if (!stopped) setState({ data, error: '' });
      } catch (e) {
        if (!stopped) setState((s) => ({ ...s, error: e.message || String(e) }));
      }
      if (!stopped) timer = setTimeout(run, every);
    };
    run();
    return () => { stopped = true; clearTimeout(timer); };
  }, [again]);
  return {
    ...state,
    refresh: () => setAgain((n) => n + 1),
    patch: (change) => setState((s) => ({ ...s, data: s.data && change(s.data) })),
  };
}

// ---- the phones ----

function PhoneTest({ addresses, token }) {
  const probes = usePolled(async () => (await call('user/probes')).data || [], PROBES_MS);
  const list = probes.data || [];
  const link = addresses.base && token ? `${addresses.base}/html/static/probe.html?t=${encodeURIComponent(token)}` : '';
  const state = list.length ? 'ok' : (probes.data === null && !probes.error ? 'wait' : 'warn');
  return html`<${Check} id="phones" state=${state} title="手机能否连上服务器"
    text=${list.length ? '' : '还没有手机连上：用手机扫描测试二维码；扫不开时检查防火墙（允许 contract.exe 的专用网络访问）和手机是否连在同一个 Wi-Fi（访客网络常隔离设备）'}>
    <div class="phone-test">
      <div class="probe-qr">
        ${link ? html`<${QrCode} text=${link} label="手机测试二维码" />` : html`<p class="hint">正在生成测试二维码…</p>`}
        ${link && html`<code class="link-text">${link}</code>`}
      </div>
      <div class="probes">
        <h4>已连上的手机</h4>
        ${probes.error && html`<p class="error" role="alert">无法读取测试结果：${probes.error}</p>`}
        ${list.length === 0 ? html`<p class="empty">暂无</p>` : html`<div class="scroll-x"><table class="list probes-list">
          <thead><tr><th>设备</th><th>地址</th><th>往返</th><th>时间</th></tr></thead>
          <tbody>${list.map((p) => html`<tr key=${`${p.at_ms}-${p.address}`}>
            <td class="device">${p.device || '未知设备'}</td><td>${p.address}</td>
            <td class="rtt">往返 ${ms(p.rtt_ms)}</td><td>${clock(p.at_ms)}</td></tr>`)}</tbody></table></div>`}
      </div>
    </div>
  <//>`;
}

// The address the pads' QR codes carry, and whether the server answered itself on it.
function AddressCheck({ addresses, pre }) {
  const { chosen, port } = addresses;
  const known = pre?.addresses?.find((a) => a.address === chosen);
  let state = 'wait';
  let text = '';
  if (pre && chosen) {
    if (known?.loopback) {
      state = 'bad';
      text = `${chosen} 只能在这台电脑上使用，手机无法访问：请连接活动现场的 Wi-Fi 或网线，再选择那个网络的地址。`;
    } else if (known?.listening) {
      state = 'ok';
      text = `手机将访问 ${chosen}，端口 ${port}。`;
    } else if (known) {
      state = 'bad';
      text = `服务器在 ${chosen} 的端口 ${port} 上没有响应：这个地址可能已失效（网络断开或地址已变）。请检查网络连接，刷新本页后重新选择地址；仍不行时重启服务器。`;
    } else {
      state = 'warn';
      text = `无法确认服务器在 ${chosen} 上可以访问：请从列表中选择这台电脑在活动网络上的地址。`;
    }
  }
  return html`<${Check} id="address" state=${state} title="手机使用的服务器地址" text=${text}>
    <${AddressPicker} addresses=${addresses} />
  <//>`;
}

function LockdownCheck({ pre }) {
  const security = useSecurity();
  const on = security ? security.event_lockdown : pre?.lockdown?.on;
  const state = on === undefined ? 'wait' : on ? 'ok' : 'warn';
  return html`<${Check} id="lockdown" state=${state} title="活动锁定"
    text=${on === false ? '活动锁定未开启：现场任何人都能打开控制台的接口和签字板。开场前建议开启。' : ''}>
    <${Lockdown} explain />
  <//>`;
}

function SystemChecks({ pre }) {
  if (!pre) return null;
  const { key = {}, disk = {}, data_dir: dir = {} } = pre;
  const free = Number(disk.free_bytes) || 0;
  let diskState = 'ok';
  let diskText = `剩余 ${bytes(free)}。`;
  if (disk.low) {
    diskState = 'bad';
    diskText = `数据盘剩余空间不足（剩余 ${bytes(free)}）：签名、合同图片和笔迹都保存在这里，请先清理磁盘，再开始签约。`;
  } else if (!free) {
    diskState = 'warn';
    diskText = '无法读取数据盘的剩余空间。';
  }
  return html`
    <${Check} id="key" state=${key.strong ? 'ok' : 'bad'} title="通信密钥" text=${key.strong ? '' : key.problem || '通信密钥太弱。'}>
      ${!key.strong && html`<p class="advice hint">请在服务器目录的 .env 中把 AES_KEY 换成 16 个随机字符，重启服务器，再用新密钥进入控制台。</p>`}
    <//>
    <${Check} id="disk" state=${diskState} title="数据盘剩余空间" text=${diskText} />
    <${Check} id="data-dir" state=${dir.writable ? 'ok' : 'bad'} title="数据文件夹"
      text=${dir.writable ? dir.path : `${dir.problem || '数据文件夹无法写入。'}（${dir.path || '未知位置'}）请检查这个文件夹的权限和所在磁盘。`} />`;
}

function ScreenCheck({ pre, acid }) {
  const screens = pre?.screens || [];
  const open = acid ? html`<a class="button" href=${screenLink(location.origin, acid)} target="_blank" rel="noopener">打开大屏</a>` : null;
  if (!pre) return html`<${Check} id="screen" state="wait" title="大屏" />`;
  const here = screens.filter((s) => String(s.acid) === String(acid));
  let state = 'ok';
  let text = '';
  if (!screens.length) {
    state = 'bad';
    text = '大屏没有连接：在连接大屏的电脑上打开大屏（可用下面的按钮），再按 F11 全屏。';
  } else if (acid && !here.length) {
    state = 'warn';
    text = '大屏显示的是另一个活动：请打开下面所选活动的大屏。';
  }
  return html`<${Check} id="screen" state=${state} title="大屏" text=${text}>
    ${screens.length > 0 && html`<ul class="screens">${screens.map((s) => html`<li>
      显示 <b>${s.round_name || (s.round_id ? `场次 ${s.round_id}` : '（尚未打开场次）')}</b>
      <span class="hint">${[s.address, s.browser].filter(Boolean).join(' · ')}</span></li>`)}</ul>`}
    ${state !== 'ok' && open}
  <//>`;
}

function AutostartCheck({ pre, onChange }) {
  const [busy, setBusy] = useState(false);
  const auto = pre?.autostart;
  if (!auto?.supported) return null;
  const flip = async (e) => {
    const want = e.currentTarget.checked;
    setBusy(true);
    const reply = await attempt(() => call('user/autostart', { on: want ? '1' : '0' }), want ? '已设置开机自动启动' : '已取消开机自动启动');
    setBusy(false);
    if (reply) onChange(reply.data);
  };
  return html`<${Check} id="autostart" state=${auto.on ? 'ok' : 'warn'} title="开机自动启动"
    text=${auto.on ? '这台电脑开机、登录后自动启动服务器。' : '未开启：电脑重启后，需要手动启动服务器。'}>
    <label class="switch"><input type="checkbox" role="switch" aria-label="开机自动启动" checked=${auto.on}
      disabled=${busy} onChange=${flip} />开机自动启动</label>
  <//>`;
}

// ---- the rounds ----

const loadImage = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve(img.naturalWidth ? img : null);
  img.onerror = () => resolve(null);
  img.src = src;
});

// A colour as the canvas reads it, [r, g, b]; null when it is not a colour.
function parseColour(text) {
  const g = document.createElement('canvas').getContext('2d');
  const probe = '#010203';
  g.fillStyle = probe;
  g.fillStyle = String(text || '');
  const v = g.fillStyle;
  if (v === probe && String(text).toLowerCase() !== probe) return null;
  if (v.startsWith('#')) return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16));
  const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)/.exec(v);
  return m ? [m[1], m[2], m[3]].map(Number) : null;
}

const luminance = ([r, g, b]) => {
  const lin = (c) => { const s = c / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
export const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The round's stage: its size as the big screen makes it, and the average colour under a box.
async function stageOf(round) {
  const src = uploadUrl(round.bg_img);
  const img = src && !/\.mp4$/i.test(src) ? await loadImage(src) : null;
  let size = DEFAULT_STAGE;
  if (img) {
    const shrink = Math.min(1, MAX_STAGE / Math.max(img.naturalWidth, img.naturalHeight));
    size = [Math.round(img.naturalWidth * shrink), Math.round(img.naturalHeight * shrink)];
  }
  const [W, H] = size;
  const k = Math.min(1, SAMPLE_SIDE / Math.max(W, H));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(W * k));
  canvas.height = Math.max(1, Math.round(H * k));
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.fillStyle = PAPER;
  g.fillRect(0, 0, canvas.width, canvas.height);
  if (img) g.drawImage(img, 0, 0, canvas.width, canvas.height);
  const under = ([l, t, w, h]) => {
    const x0 = Math.min(canvas.width - 1, Math.max(0, Math.floor(l * k)));
    const y0 = Math.min(canvas.height - 1, Math.max(0, Math.floor(t * k)));
    const x1 = Math.max(x0 + 1, Math.min(canvas.width, Math.ceil((l + w) * k)));
    const y1 = Math.max(y0 + 1, Math.min(canvas.height, Math.ceil((t + h) * k)));
    const d = g.getImageData(x0, y0, x1 - x0, y1 - y0).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += d[i + c];
    return sum.map((s) => s / (d.length / 4));
  };
  return { size, src, loaded: Boolean(img), under };
}

// Each pad's box in stage pixels, as the big screen places it: pads without one share the lower
// part of the stage.
function boxesOf(pads, [W, H]) {
  const hasBox = (p) => Number(p.pc_pen_width) > 0 && Number(p.pc_pen_height) > 0;
  const free = pads.filter((p) => !hasBox(p));
  const each = (W * 0.8) / Math.max(free.length, 1);
  return pads.map((p) => {
    if (hasBox(p)) return [Number(p.pc_pen_left) || 0, Number(p.pc_pen_top) || 0, Number(p.pc_pen_width), Number(p.pc_pen_height)];
    const n = free.indexOf(p);
    return [W * 0.1 + n * each + each * 0.05, H * 0.62, each * 0.9, H * 0.3];
  });
}

const overlaps = ([l1, t1, w1, h1], [l2, t2, w2, h2]) => l1 < l2 + w2 && l2 < l1 + w1 && t1 < t2 + h2 && t2 < t1 + h1;

// The round's checks: [{id, title, state, text}], each text saying what is wrong and what to do.
async function checkRound(acid, round) {
  const pads = (await call('contractClient/getList', { acid: String(acid), round_id: String(round.id), page: '1', limit: '1000' })).data || [];
  const stage = await stageOf(round);
  const [W, H] = stage.size;
  const name = (p, i) => (String(p.client_name || '').trim() ? `「${p.client_name}」` : `第 ${i + 1} 个签字板`);
  const checks = [];
  const add = (id, title, problems, okText = '') => checks.push({
    id, title, state: problems.length ? 'bad' : 'ok', text: problems.length ? problems.join('；') : okText,
  });
  if (!round.bg_img) add('background', '背景图片', ['未设置背景图片，大屏只显示纯色底：编辑场次，选择背景图片']);
  else if (!stage.loaded) add('background', '背景图片', ['背景图片无法加载：编辑场次，重新选择一张图片']);
  else add('background', '背景图片', [], `大屏画面 ${W}×${H}`);
  if (!pads.length) {
    add('pads', '签字板', ['这个场次没有签字板：编辑场次，添加签字板']);
    return checks;
  }
  add('names', '签字人姓名', pads.flatMap((p, i) => (String(p.client_name || '').trim() ? [] : [`第 ${i + 1} 个签字板没有填写签字人：编辑场次，填写姓名`])));
  const boxes = boxesOf(pads, stage.size);
  add('inside', '签名框在画面内', pads.flatMap((p, i) => {
    const [l, t, w, h] = boxes[i];
    return l >= 0 && t >= 0 && l + w <= W && t + h <= H ? [] : [`${name(p, i)}的签名框超出了大屏画面（${W}×${H}）：编辑场次，把它拖回画面内`];
  }));
  const clashes = [];
  for (let i = 0; i < pads.length; i++) {
    for (let j = i + 1; j < pads.length; j++) {
      if (overlaps(boxes[i], boxes[j])) clashes.push(`${name(pads[i], i)}和${name(pads[j], j)}的签名框重叠：编辑场次，把其中一个移开`);
    }
  }
  add('overlap', '签名框互不重叠', clashes);
  add('colours', '笔色在背景上看得清', pads.flatMap((p, i) => {
    const pen = parseColour(p.pen_color);
    if (!pen) return [`${name(p, i)}的笔色无效：编辑场次，重新选择笔色`];
    const ratio = contrast(pen, stage.under(boxes[i]));
    return ratio >= MIN_CONTRAST ? []
      : [`${name(p, i)}的笔色在背景上看不清（对比度 ${ratio.toFixed(1)}:1，至少需要 ${MIN_CONTRAST}:1）：换一个更深或更浅的笔色，或把签名框移到背景更干净的地方`];
  }));
  return checks;
}

function RoundChecks({ acid, rounds }) {
  const [results, setResults] = useState(null); // round id -> checks, or {error}
  useEffect(() => {
    if (!rounds) return undefined;
    let live = true;
    setResults(null);
    (async () => {
      const out = new Map();
      for (const r of rounds) {
        try {
          out.set(r.id, await checkRound(acid, r));
        } catch (e) {
          out.set(r.id, { error: e.message || String(e) });
        }
      }
      if (live) setResults(out);
    })();
    return () => { live = false; };
  }, [acid, rounds]);
  if (!rounds) return html`<p class="hint">正在读取场次…</p>`;
  if (!rounds.length) return html`<p class="empty">这个活动还没有场次：在“活动”中打开它，新建场次。</p>`;
  return html`<div class="round-checks">${rounds.map((r) => {
    const got = results?.get(r.id);
    const bad = Array.isArray(got) && got.some((c) => c.state !== 'ok');
    const state = !got ? 'wait' : got.error || bad ? 'bad' : 'ok';
    return html`<section key=${r.id} class="round-check ${state}" data-round=${r.id}>
      <header><span class="mark" aria-hidden="true">${MARKS[state]}</span><h4>${r.round_name}</h4>
        ${state === 'bad' && html`<a class="button" href=${`#activities/${acid}`}>去修改</a>`}</header>
      ${got?.error && html`<p class="error">无法检查这个场次：${got.error}</p>`}
      ${Array.isArray(got) && html`<ul class="checks compact">${got.map((c) => html`<${Check} key=${c.id} ...${c} />`)}</ul>`}
    </section>`;
  })}</div>`;
}

// The activity whose rounds are checked: the one in the address, else the one on the big
// screen, else the first.
function useActivity(path, screens) {
  const [list, setList] = useState(null);
  useEffect(() => {
    attempt(async () => setList((await call('active/getList', { active_name: '', status: '', limit: '100', page: '1' })).data || []));
  }, []);
  const ids = (list || []).map((a) => String(a.id));
  const wanted = [path[0], ...(screens || []).map((s) => String(s.acid)), ids[0]].find((id) => id && ids.includes(String(id)));
  return { list, acid: wanted || '' };
}

export function Preflight({ path = [] }) {
  const addresses = useAddresses();
  const pre = usePolled(async () => (await call('user/preflight')).data, PREFLIGHT_MS);
  const data = pre.data;
  const { list: activities, acid } = useActivity(path, data?.screens);
  const [rounds, setRounds] = useState(null);
  const [again, setAgain] = useState(0);
  const listed = activities !== null;
  useEffect(() => {
    if (!acid) { setRounds(listed ? [] : null); return; }
    setRounds(null);
    attempt(async () => setRounds((await call('contractRound/getList', { acid, page: '1', limit: '1000' })).data || []));
  }, [acid, listed, again]);
  const recheck = () => { pre.refresh(); setAgain(again + 1); };
  return html`<section class="panel preflight">
    <div class="toolbar">
      <h2>开场前检查</h2>
      <p class="hint">观众入场前逐项检查：绿色 ✔ 表示正常，红色 ✘ 请按提示处理。</p>
      <button onClick=${recheck}>重新检查</button>
    </div>
    ${pre.error && html`<p class="error" role="alert">无法读取服务器状态：${pre.error}</p>`}
    <div class="preflight-grid">
      <ul class="checks phones">
        <${PhoneTest} addresses=${addresses} token=${data?.probe_token} />
      </ul>
      <ul class="checks">
        <${AddressCheck} addresses=${addresses} pre=${data} />
        <${LockdownCheck} pre=${data} />
        <${SystemChecks} pre=${data} />
        <${ScreenCheck} pre=${data} acid=${acid} />
        <${AutostartCheck} pre=${data} onChange=${(a) => pre.patch((d) => ({ ...d, autostart: a }))} />
      </ul>
    </div>
    <div class="toolbar rounds-head">
      <h3>场次</h3>
      ${activities && activities.length > 0 && html`<label class="field inline"><span>活动</span>
        <select aria-label="检查的活动" value=${acid} onChange=${(e) => { location.hash = `preflight/${e.target.value}`; }}>
          ${activities.map((a) => html`<option value=${String(a.id)}>${a.active_name}</option>`)}
        </select></label>`}
    </div>
    ${activities && !activities.length
      ? html`<p class="empty">还没有活动：先在“活动”中新建活动和场次。</p>`
      : html`<${RoundChecks} acid=${acid} rounds=${rounds} />`}
  </section>`;
}
