// How the big screen and the pads of one round are opened: the server's address on the event
// network, the big screen's link, one QR code per pad slot, and a page of them to print. A pad's
// link carries its slot's token beside the key, both in the fragment, which never reaches a log.
import { useEffect, useState } from 'preact/hooks';
import encodeQR from 'qr';
import { call } from '../shared/api.js';
import { rememberedKey } from '../shared/key.js';
import { onThisMachine, useSecurity } from './security.js';
import { Dialog, attempt, html } from './ui.js';

const ADDRESS_STORE = 'contract.console.address';

// "http://host:port" for an address of the server; IPv6 in brackets.
const origin = (address, port) => `http://${address.includes(':') ? `[${address}]` : address}:${port}`;

export const screenLink = (base, acid) => `${base}/html/static/bigscreen.html?acid=${encodeURIComponent(acid)}#key=${encodeURIComponent(rememberedKey())}`;
export const padLink = (base, padId, token) => `${base}/html/static/pad.html?client=${encodeURIComponent(padId)}`
  + `#key=${encodeURIComponent(rememberedKey())}${token ? `&t=${encodeURIComponent(token)}` : ''}`;
// The link as shown on screen: the key and the token stay out of sight of whoever looks over the
// shoulder.
const shown = (link) => link.replace(/#key=.*$/, '#key=••••••••');

// The server's addresses, the one chosen first: the last one the operator picked, else the host
// this console was opened with when a phone can reach it, else the first reachable one.
export function useAddresses() {
  const [state, setState] = useState({ list: null, port: '', chosen: '' });
  useEffect(() => {
    attempt(async () => {
      const data = (await call('user/addresses')).data;
      const list = data.addresses || [];
      const names = list.map((a) => a.address);
      const here = location.hostname.replace(/^\[|\]$/g, '');
      const saved = localStorage.getItem(ADDRESS_STORE);
      const reachable = list.find((a) => !a.loopback);
      let chosen = names.includes(saved) ? saved : '';
      if (!chosen && here && here !== 'localhost' && !here.startsWith('127.')) chosen = here;
      chosen ||= reachable ? reachable.address : (names[0] || here);
      const port = String(data.port || location.port || 80);
      setState({ list, port, chosen });
    });
  }, []);
  const choose = (address) => {
    localStorage.setItem(ADDRESS_STORE, address);
    setState({ ...state, chosen: address });
  };
  const base = state.chosen ? origin(state.chosen, state.port) : '';
  return { ...state, base, choose };
}

export function AddressPicker({ addresses }) {
  const { list, chosen, choose } = addresses;
  if (list === null) return html`<p>正在读取服务器地址…</p>`;
  const options = list.some((a) => a.address === chosen) ? list : [{ address: chosen, interface: '当前地址' }, ...list];
  const onlyLoopback = !list.some((a) => !a.loopback);
  return html`<div class="field address-picker"><span>服务器在活动网络上的地址</span>
    <select aria-label="服务器地址" value=${chosen} onChange=${(e) => choose(e.target.value)}>
      ${options.map((a) => html`<option value=${a.address}>${a.address}（${a.interface}${a.loopback ? '，仅本机' : ''}）</option>`)}
    </select>
    <small class="hint">${onlyLoopback
      ? '这台电脑没有连接网络：签字板（手机、平板）无法访问。请先连接活动现场的 Wi-Fi 或网线，再刷新本页。'
      : '手机和平板必须与这台电脑连接同一个网络；请选择那个网络的地址。'}</small>
  </div>`;
}

// A QR code as an image; a text too long for one shows a message instead.
export function QrCode({ text, label }) {
  let src = '';
  try {
    src = encodeQR(text, 'data-url', { ecc: 'medium', border: 4, scale: 6 });
  } catch {
    return html`<p class="error">链接太长，无法生成二维码。</p>`;
  }
  return html`<img class="qr" src=${src} alt=${label} data-link=${text} />`;
}

function CopyButton({ text }) {
  const [done, setDone] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setDone(true);
      setTimeout(() => setDone(false), 1500);
    } catch {
      prompt('复制这个链接：', text);
    }
  };
  return html`<button type="button" onClick=${copy}>${done ? '已复制' : '复制链接'}</button>`;
}

// The round's pads, each with its slot's token (none when the tokens could not be read: the
// error is shown, and the links still work while the lockdown is off).
function usePads(acid, roundId) {
  const [pads, setPads] = useState(null);
  useEffect(() => {
    attempt(async () => {
      const r = await call('contractClient/getList', { acid: String(acid), round_id: String(roundId), page: '1', limit: '1000' });
      let tokens = new Map();
      try {
        const t = await call('contractClient/tokens', { round_id: String(roundId) });
        tokens = new Map((t.data || []).map((e) => [String(e.client_id), e.token]));
      } finally {
        setPads((r.data || []).map((p) => ({ ...p, token: tokens.get(String(p.id)) || '' })));
      }
    });
  }, [acid, roundId]);
  return pads;
}

// The big screen's link: on this machine its loopback address, as under lockdown the screen takes
// commands from this machine only and no other address of it counts. `open` is for the button
// here; the copied link keeps the network address unless the lockdown rules it out.
function useScreenLinks(addresses, acid) {
  const security = useSecurity();
  const { base, port } = addresses;
  const locked = Boolean(security?.event_lockdown);
  const loopback = onThisMachine() && port ? origin('127.0.0.1', port) : '';
  if (!base) return { open: '', shownLink: '', locked, here: Boolean(loopback) };
  return {
    open: screenLink(loopback || base, acid),
    shownLink: screenLink(locked && loopback ? loopback : base, acid),
    locked,
    here: Boolean(loopback),
  };
}

// The round's links: the big screen's, and each pad slot's as a QR code to scan.
export function JoinDialog({ activity, round, onClose }) {
  const addresses = useAddresses();
  const pads = usePads(activity.id, round.id);
  const { base } = addresses;
  const screen = useScreenLinks(addresses, activity.id);
  const printHash = `#print/${activity.id}/${round.id}`;
  return html`<${Dialog} title=${`加入方式：${round.round_name}`} onClose=${onClose} wide>
    <div class="join">
      <${AddressPicker} addresses=${addresses} />
      ${screen.open && html`<section class="screen-link" aria-label="大屏链接">
        <h3>大屏</h3>
        <p class="hint">${screen.locked
          ? (screen.here ? '活动锁定已开启：大屏只接受这台电脑的指令，请在这台电脑上打开。' : '活动锁定已开启：大屏只能在允许的电脑上打开。')
          : '在连接大屏的电脑上打开（通常就是这台电脑）。'}</p>
        <div class="row wrap"><code class="link-text">${shown(screen.shownLink)}</code>
          <a class="button primary" href=${screen.open} target="_blank" rel="noopener">打开大屏</a>
          <${CopyButton} text=${screen.shownLink} /></div>
      </section>`}
      <div class="toolbar"><h3>签字板：用手机或平板扫码</h3>
        <a class="button" href=${printHash} target="_blank" rel="noopener">打印二维码</a></div>
      ${pads === null || !base ? html`<p>加载中…</p>` : pads.length === 0
        ? html`<p class="empty">这个场次还没有签字板：请先编辑场次，添加签字板。</p>`
        : html`<ul class="qr-grid">${pads.map((p) => {
          const link = padLink(base, p.id, p.token);
          return html`<li key=${p.id} data-pad=${p.id}>
            <${QrCode} text=${link} label=${`${p.client_name}的签字板二维码`} />
            <strong class="name">${p.client_name}</strong>
            <code class="link-text">${shown(link)}</code>
            <div class="row"><a class="button" href=${link} target="_blank" rel="noopener">打开</a><${CopyButton} text=${link} /></div>
          </li>`;
        })}</ul>`}
    </div>
  <//>`;
}

// One A4 page: every slot's QR code with its signer's name, to lay on the signing table.
export function PrintView({ acid, roundId }) {
  const addresses = useAddresses();
  const pads = usePads(acid, roundId);
  const [names, setNames] = useState({ activity: '', round: '' });
  useEffect(() => {
    attempt(async () => {
      const [a, r] = await Promise.all([call('active/detail', { acid: String(acid) }),
        call('contractRound/detail', { acid: String(acid), id: String(roundId) })]);
      setNames({ activity: a.data?.active_name || '', round: r.data?.round_name || '' });
    });
  }, [acid, roundId]);
  const { base } = addresses;
  return html`<section class="print-view">
    <div class="no-print toolbar">
      <${AddressPicker} addresses=${addresses} />
      <button class="primary" onClick=${() => print()} disabled=${!base || !pads}>打印</button>
    </div>
    <h1>${names.activity} · ${names.round}</h1>
    <p class="hint">用手机或平板的相机扫描自己名字旁的二维码，即可打开签字板。</p>
    ${pads === null || !base ? html`<p>加载中…</p>` : html`<ul class="print-grid">${pads.map((p) => html`<li key=${p.id} data-pad=${p.id}>
      <${QrCode} text=${padLink(base, p.id, p.token)} label=${`${p.client_name}的签字板二维码`} />
      <strong class="name">${p.client_name}</strong>
    </li>`)}</ul>`}
  </section>`;
}
