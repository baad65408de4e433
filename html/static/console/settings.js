// Installation-wide settings: the pad page defaults and the fireworks, plus the version query.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../shared/api.js';
import { Field, ImageField, attempt, html } from './ui.js';

// Pad page setting fields in the order the server checks them; switches are "1" or "0".
const BUTTONS = [
  ['backbutton', '返回按钮', '签字人可离开自己的签名位，重新选择。'],
  ['refreshbutton', '刷新按钮', '签字板页面出现异常时，签字人可自己重新加载页面。'],
  ['clearbutton', '清除按钮', '签字人可擦掉自己的签名重写（大屏同步清除）。'],
];
const CLIENT_FIELDS = ['client_name_on', 'netstatus_on', 'backbutton_on', 'backbutton_border_on', 'backbutton_color',
  'refreshbutton_on', 'refreshbutton_border_on', 'refreshbutton_color', 'clearbutton_on', 'clearbutton_border_on',
  'clearbutton_color', 'bg_img', 'switch_mode', 'sign_mode', 'screen_pen_width'];

// The choices of the mode fields, by stored value; a value stored by another client is kept and
// shown as such.
const CHOICES = {
  switch_mode: [['1', '自动跟随大屏', '大屏进入下一轮时，签字板自动进入下一轮，并接续对应的签名位。']],
  sign_mode: [['1', '手写签名', '签字人在签字板上手写；这是目前唯一的签字模式。']],
  screen_pen_width: [['2', '细', ''], ['', '标准（推荐）', ''], ['4.5', '粗', ''], ['6', '特粗', '']],
};
// The pads' own button colour: what an unset colour looks like, and what is saved for it (the
// server needs every colour).
const DEFAULT_BUTTON_COLOUR = '#1f2933';
const isColour = (c) => /^#[0-9a-f]{6}$/i.test(c || '');
const withColours = (s) => ({
  ...s, ...Object.fromEntries(BUTTONS.map(([k]) => [`${k}_color`, isColour(s[`${k}_color`]) ? s[`${k}_color`] : DEFAULT_BUTTON_COLOUR])),
});
const PEN_HELP = '签名在大屏上的笔画粗细，随签名框的高度等比例变化：签名框越大，笔画越粗。';

function Switch({ label, value, onChange, name, help }) {
  return html`<div class="setting"><label class="switch"><input type="checkbox" name=${name} checked=${value === '1'}
    onChange=${(e) => onChange(e.target.checked ? '1' : '0')} />${label}</label>
    ${help && html`<small class="hint">${help}</small>`}</div>`;
}

function Choice({ name, label, value, onChange, help }) {
  const known = CHOICES[name];
  const current = value == null ? '' : String(value);
  const options = known.some(([v]) => v === current) ? known : [...known, [current, `其他（已保存的值“${current}”）`, '']];
  const chosen = options.find(([v]) => v === current);
  return html`<label class="field"><span>${label}</span>
    <select name=${name} value=${current} onChange=${(e) => onChange(e.target.value)}>
      ${options.map(([v, text]) => html`<option value=${v}>${text}</option>`)}
    </select>
    <small class="hint">${help || chosen?.[2] || ''}</small></label>`;
}

function ClientSettingForm() {
  const [s, setS] = useState(null);
  useEffect(() => { attempt(async () => setS(withColours((await call('clientSetting/detail')).data))); }, []);
  if (!s) return html`<p>加载中…</p>`;
  const set = (k) => (v) => setS({ ...s, [k]: v });
  const save = (e) => {
    e.preventDefault();
    const fields = Object.fromEntries(CLIENT_FIELDS.map((k) => [k, s[k] == null ? '' : String(s[k])]));
    attempt(() => call('clientSetting/edit', { id: String(s.id), ...fields }), '签字板设置已保存');
  };
  return html`<form class="card" onSubmit=${save} aria-label="签字板页面设置">
    <h2>签字板页面（默认）</h2>
    <p class="hint">对所有签字板生效；已打开的签字板在下次连接时采用新设置。</p>
    <${Switch} name="client_name_on" label="显示签字人姓名" value=${s.client_name_on} onChange=${set('client_name_on')}
      help="签字板顶部显示所绑定签名位的签字人姓名。" />
    <${Switch} name="netstatus_on" label="显示网络状态" value=${s.netstatus_on} onChange=${set('netstatus_on')}
      help="签字板顶部显示与服务器的连接状态和延迟。" />
    ${BUTTONS.map(([k, label, help]) => html`<div class="setting">
      <div class="row button-setting">
        <${Switch} name=${`${k}_on`} label=${`显示${label}`} value=${s[`${k}_on`]} onChange=${set(`${k}_on`)} />
        <${Switch} name=${`${k}_border_on`} label="边框" value=${s[`${k}_border_on`]} onChange=${set(`${k}_border_on`)} />
        <input type="color" aria-label=${`${label}颜色`} value=${s[`${k}_color`]}
          onInput=${(e) => set(`${k}_color`)(e.target.value)} />
      </div>
      <small class="hint">${help}</small>
    </div>`)}
    <${Choice} name="switch_mode" label="切换模式" value=${s.switch_mode} onChange=${set('switch_mode')} />
    <${Choice} name="sign_mode" label="签字模式" value=${s.sign_mode} onChange=${set('sign_mode')} />
    <${Choice} name="screen_pen_width" label="大屏笔画粗细" value=${s.screen_pen_width} onChange=${set('screen_pen_width')} help=${PEN_HELP} />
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
