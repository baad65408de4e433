// The operator console: asks for the communication key once, then shows its sections.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, hasKey, setKey } from '../shared/api.js';
import { el } from '../shared/el.js';
import { forgetKey, rememberedKey } from '../shared/key.js';
import { askKey } from '../shared/key_form.js';
import { Activities } from './activities.js';
import { PrintView } from './join.js';
import { Live } from './live.js';
import { Media } from './media.js';
import { Preflight } from './preflight.js';
import { Lockdown } from './security.js';
import { Settings } from './settings.js';
import { Notice, html } from './ui.js';

// 开场前检查 comes first, where a first-time operator looks before the doors open; the console
// still opens on the activities.
const SECTIONS = [['preflight', '开场前检查', Preflight], ['activities', '活动', Activities], ['live', '实时', Live],
  ['media', '媒体库', Media], ['settings', '设置', Settings]];

// The console's place is its address's fragment, so a reload or a shared link opens the same
// view: "#activities/12" is activity 12's rounds, "#print/12/5" round 5's QR codes to print.
const parsePlace = () => {
  const [section, ...path] = location.hash.slice(1).split('/').map((p) => decodeURIComponent(p));
  return { section: section || 'activities', path };
};

// Checks a key by one encrypted round trip; throws with a plain message when it does not fit.
async function tryKey(key) {
  setKey(key);
  await call('clientSetting/detail');
}

// The ceremony pages' key form in the console's words; a key is accepted after one round trip.
function KeyForm({ onReady }) {
  const host = useRef(null);
  useEffect(() => {
    const asking = new AbortController();
    askKey(host.current, {
      title: '输入通信密钥',
      intro: ['控制台与服务器之间的参数是加密的。请输入服务器的 ', el('code', {}, 'AES_KEY'),
        '（16 个字符，在服务器目录的 ', el('code', {}, '.env'), ' 文件里，例如 ', el('code', {}, 'build/stage/.env'), '）。'],
      submit: '进入控制台',
      busy: '验证中…',
      className: 'card key-form',
      label: '通信密钥',
      check: tryKey,
      signal: asking.signal,
    }).then((key) => { if (key) onReady(); });
    return () => asking.abort();
  }, []);
  return html`<div ref=${host}></div>`;
}

function App({ keyReady }) {
  const [ready, setReady] = useState(keyReady);
  const [place, setPlace] = useState(parsePlace);
  useEffect(() => {
    const follow = () => setPlace(parsePlace());
    addEventListener('hashchange', follow);
    return () => removeEventListener('hashchange', follow);
  }, []);
  // A tab click always shows the section's start, e.g. the activity list from a round view.
  const [visit, setVisit] = useState(0);
  const go = (s) => { location.hash = s; setPlace({ section: s, path: [] }); setVisit(visit + 1); };
  const current = SECTIONS.find(([id]) => id === place.section) || SECTIONS.find(([id]) => id === 'activities');
  const forget = () => { forgetKey(); location.reload(); };
  if (ready && place.section === 'print') {
    return html`<${Notice} /><main><${PrintView} acid=${place.path[0]} roundId=${place.path[1]} /></main>`;
  }
  return html`<header class="top">
      <h1>签约仪式 · 控制台</h1>
      ${ready && html`<nav class="tabs">${SECTIONS.map(([id, label]) => html`
        <button class="${current[0] === id ? 'active' : ''} tab-${id}" onClick=${() => go(id)}>${label}</button>`)}</nav>
        <${Lockdown} />
        <button class="link" onClick=${forget}>更换密钥</button>`}
    </header>
    <${Notice} />
    <main>${ready ? html`<${current[2]} key=${visit} path=${place.path} />` : html`<${KeyForm} onReady=${() => setReady(true)} />`}</main>`;
}

async function start() {
  const saved = rememberedKey();
  let keyReady = false;
  if (saved) {
    try {
      await tryKey(saved);
      keyReady = true;
    } catch {
      forgetKey(saved);
    }
  }
  const root = document.getElementById('app');
  root.textContent = '';
  render(html`<${App} keyReady=${keyReady && hasKey()} />`, root);
}

start();
