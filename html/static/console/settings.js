// Installation-wide settings: the pad page defaults and the fireworks, plus the version query.
import { useEffect, useState } from 'preact/hooks';
import { call } from './api.js';
import { Field, ImageField, attempt, html } from './ui.js';

// Pad page setting fields in the order the server checks them; switches are "1" or "0".
const BUTTONS = [
  ['backbutton', '返回按钮'], ['refreshbutton', '刷新按钮'], ['clearbutton', '清除按钮'],
];
const CLIENT_FIELDS = ['client_name_on', 'netstatus_on', 'backbutton_on', 'backbutton_border_on', 'backbutton_color',
  'refreshbutton_on', 'refreshbutton_border_on', 'refreshbutton_color', 'clearbutton_on', 'clearbutton_border_on',
  'clearbutton_color', 'bg_img', 'switch_mode', 'sign_mode'];

function Switch({ label, value, onChange, name }) {
  return html`<label class="switch"><input type="checkbox" name=${name} checked=${value === '1'}
    onChange=${(e) => onChange(e.target.checked ? '1' : '0')} />${label}</label>`;
}

function ClientSettingForm() {
  const [s, setS] = useState(null);
  useEffect(() => { attempt(async () => setS((await call('clientSetting/detail')).data)); }, []);
  if (!s) return html`<p>加载中…</p>`;
  const set = (k) => (v) => setS({ ...s, [k]: v });
  const save = (e) => {
    e.preventDefault();
    const fields = Object.fromEntries(CLIENT_FIELDS.map((k) => [k, s[k] == null ? '' : String(s[k])]));
    attempt(() => call('clientSetting/edit', { id: String(s.id), ...fields }), '签字板设置已保存');
  };
  return html`<form class="card" onSubmit=${save} aria-label="签字板页面设置">
    <h2>签字板页面（默认）</h2>
    <${Switch} name="client_name_on" label="显示签字人姓名" value=${s.client_name_on} onChange=${set('client_name_on')} />
    <${Switch} name="netstatus_on" label="显示网络状态" value=${s.netstatus_on} onChange=${set('netstatus_on')} />
    ${BUTTONS.map(([k, label]) => html`<div class="row button-setting">
      <${Switch} name=${`${k}_on`} label=${`显示${label}`} value=${s[`${k}_on`]} onChange=${set(`${k}_on`)} />
      <${Switch} name=${`${k}_border_on`} label="边框" value=${s[`${k}_border_on`]} onChange=${set(`${k}_border_on`)} />
      <input type="color" aria-label=${`${label}颜色`} value=${/^#[0-9a-f]{6}$/i.test(s[`${k}_color`]) ? s[`${k}_color`] : '#000000'}
        onInput=${(e) => set(`${k}_color`)(e.target.value)} />
    </div>`)}
    <${Field} label="切换模式"><input name="switch_mode" value=${s.switch_mode} required onInput=${(e) => set('switch_mode')(e.target.value)} /><//>
    <${Field} label="签字模式"><input name="sign_mode" value=${s.sign_mode} onInput=${(e) => set('sign_mode')(e.target.value)} /><//>
    <${ImageField} label="签字板背景" value=${s.bg_img} onChange=${set('bg_img')} />
    <footer><button class="primary" type="submit">保存签字板设置</button></footer>
  </form>`;
}

function FireworksForm() {
  const [f, setF] = useState(null);
  useEffect(() => { attempt(async () => setF((await call('fireworksSetting/detail')).data)); }, []);
  if (!f) return html`<p>加载中…</p>`;
  const save = (e) => {
    e.preventDefault();
    attempt(() => call('fireworksSetting/edit', {
      id: String(f.id), show_on: String(f.show_on), loop_num: String(f.loop_num), speed: String(f.speed),
    }), '烟花设置已保存，大屏会重新加载');
  };
  const num = (k) => (e) => setF({ ...f, [k]: e.target.value });
  return html`<form class="card" onSubmit=${save} aria-label="烟花设置">
    <h2>烟花效果</h2>
    <${Switch} name="show_on" label="签署完成后放烟花" value=${String(f.show_on)} onChange=${(v) => setF({ ...f, show_on: v })} />
    <${Field} label="速度（1–127）"><input name="speed" type="number" min="0" max="127" value=${f.speed} required onInput=${num('speed')} /><//>
    <${Field} label="循环次数（0–127）"><input name="loop_num" type="number" min="0" max="127" value=${f.loop_num} required onInput=${num('loop_num')} /><//>
    <footer><button class="primary" type="submit">保存烟花设置</button></footer>
  </form>`;
}

function VersionQuery() {
  const [state, setState] = useState({ busy: false, data: undefined });
  const ask = async () => {
    setState({ busy: true, data: undefined });
    const reply = await attempt(() => call('user/lastVersion', { type: '', platform: '' }));
    setState({ busy: false, data: reply ? reply.data : undefined });
  };
  return html`<section class="card" aria-label="版本查询">
    <h2>版本</h2>
    <button onClick=${ask} disabled=${state.busy}>${state.busy ? '查询中…' : '查询最新版本'}</button>
    ${state.data === null && html`<p class="hint">供应商平台没有给出版本信息（可能无法连接）。</p>`}
    ${state.data != null && html`<pre class="version">${JSON.stringify(state.data, null, 2)}</pre>`}
  </section>`;
}

export function Settings() {
  return html`<section class="panel settings"><${ClientSettingForm} /><div><${FireworksForm} /><${VersionQuery} /></div></section>`;
}
