// The event lockdown as user/security reports it: read once, shared by the header's switch, the
// join dialog and the live board, so that switching it shows everywhere at once.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../shared/api.js';
import { attempt, html } from './ui.js';

let current = null;
let reading = null;
const watchers = new Set();

function publish(security) {
  current = security;
  for (const w of watchers) w(security);
}

// Reads the state again; resolves to it, or rejects with the server's reason in plain words.
export function readSecurity() {
  reading ||= call('user/security').then((r) => { publish(r.data); return r.data; }).finally(() => { reading = null; });
  return reading;
}

// Turns the switch on or off; the server answers with the whole state.
export async function switchLockdown(on) {
  publish((await call('user/lockdown', { on: on ? '1' : '0' })).data);
}

// The state (null until read); read on first use.
export function useSecurity() {
  const [security, setSecurity] = useState(current);
  useEffect(() => {
    watchers.add(setSecurity);
    if (!current) readSecurity().catch(() => {}); // the page shows no lockdown line then
    return () => watchers.delete(setSecurity);
  }, []);
  return security;
}

// The console runs on the server's machine: the only place that may switch the lockdown, and
// under it the only place the big screen takes commands from.
export const onThisMachine = () => ['127.0.0.1', 'localhost', '::1'].includes(location.hostname.replace(/^\[|\]$/g, ''));

// Whether the event lockdown is on, and what it limits, so the operator sees it before the doors
// open; on the server's own machine a switch turns it on and off (EVENT_LOCKDOWN=1 in .env
// keeps it on). The header shows it; the pre-flight page shows it again with `explain`, the
// reason it can or cannot be switched spelt out rather than in a tooltip.
export function Lockdown({ explain = false }) {
  const security = useSecurity();
  const [busy, setBusy] = useState(false);
  if (!security) return null;
  const on = security.event_lockdown;
  const forced = security.lockdown_forced;
  const list = (items) => (items.length ? items.join('、') : '所有地址');
  const limits = `管理接口：${list(security.manage_allow)}；大屏指令：${list(security.screen_allow)}；`
    + `签字板须绑定才能书写：${security.pad_binding_required ? '是' : '否'}`;
  let how = '开启后，签字板只能用本场次二维码里的凭证加入，控制台和大屏只能在这台电脑上使用。';
  if (forced) how = '.env 中设置了 EVENT_LOCKDOWN=1：活动锁定始终开启，不能在控制台关闭。';
  else if (!security.may_switch) how = '只能在运行服务器的电脑上切换活动锁定。';
  const flip = async (e) => {
    const want = e.currentTarget.checked;
    setBusy(true);
    await attempt(() => switchLockdown(want), want ? '活动锁定已开启' : '活动锁定已关闭');
    setBusy(false); // a refused switch is put back by this render
  };
  return html`<label class="lockdown ${on ? 'on' : 'off'}" title=${`${limits}。${how}`}>
    <input type="checkbox" role="switch" aria-label="活动锁定" checked=${on}
      disabled=${busy || forced || !security.may_switch} onChange=${flip} />
    <span>${on ? '活动锁定已开启' : '活动锁定未开启'}</span>
    ${forced && html`<small class="forced">EVENT_LOCKDOWN=1 强制开启</small>`}
    ${explain && html`<small class="how">${how}</small>`}
  </label>`;
}
