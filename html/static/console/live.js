// The live board: while a round runs, each pad slot, the big screens and the server, refreshed
// every second, with a red line for whatever needs the operator. Rates come from the difference
// between two readings.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../shared/api.js';
import { readSecurity, useSecurity } from './security.js';
import { html } from './ui.js';

const REFRESH_MS = 1000;

const bytes = (n) => {
  if (n >= 1 << 30) return `${(n / (1 << 30)).toFixed(1)} GB`;
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(1)} MB`;
  if (n >= 1 << 10) return `${(n / (1 << 10)).toFixed(1)} KB`;
  return `${n} B`;
};

const since = (nowMs, lastMs) => {
  if (!lastMs) return '—';
  const s = Math.max(0, (nowMs - lastMs) / 1000);
  return s < 60 ? `${s.toFixed(1)} 秒` : `${Math.floor(s / 60)} 分 ${Math.round(s % 60)} 秒`;
};

// A reported delay in milliseconds ("98", or "-1" once the pad left), with its unit.
export const delayText = (value) => {
  const ms = Number(value);
  if (value === '' || value == null || !Number.isFinite(ms) || ms < 0) return '—';
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
};

// A big screen as the operator knows it: the round it shows, where it runs, in which browser.
// The connection's id only when nothing else is known.
export const screenName = (sc, index) => {
  const known = [sc.round_name || (Number(sc.round_id) ? `场次 ${sc.round_id}` : ''), sc.address, sc.browser]
    .filter((part) => typeof part === 'string' && part);
  return ['大屏', ...(known.length ? known : [String(index + 1)])].join(' · ');
};

// Per second between two readings of a growing count; nothing before the second reading.
const rate = (now, before, value, valueBefore) => {
  if (!before || value < valueBefore) return null;
  const seconds = (now - before) / 1000;
  return seconds > 0 ? (value - valueBefore) / seconds : null;
};

export function Live() {
  const [board, setBoard] = useState(null);
  const [error, setError] = useState(null);
  const previous = useRef(null);
  const [rates, setRates] = useState({ slots: {}, cpu: null });
  const security = useSecurity();
  const seenSecurity = useRef(security);
  seenSecurity.current = security;

  useEffect(() => {
    let stopped = false;
    let timer = 0;
    const read = async () => {
      try {
        const reply = await call('live/board');
        if (stopped) return;
        const b = reply.data;
        const p = previous.current;
        const slots = {};
        for (const s of b.slots) {
          const before = p && p.slots.find((o) => o.client_id === s.client_id);
          slots[s.client_id] = rate(b.now_ms, p && p.now_ms, s.relayed, before ? before.relayed : 0);
        }
        const cpu = rate(b.now_ms, p && p.now_ms, b.server.cpu_seconds, p ? p.server.cpu_seconds : 0);
        previous.current = b;
        // The lockdown switched from another console: the header's switch follows the board.
        const known = seenSecurity.current;
        if (typeof b.server.lockdown === 'boolean' && known && b.server.lockdown !== known.event_lockdown) {
          readSecurity().catch(() => {});
        }
        setRates({ slots, cpu });
        setBoard(b);
        setError(null);
      } catch (e) {
        if (!stopped) setError(e.message || String(e));
      }
      if (!stopped) timer = setTimeout(read, REFRESH_MS);
    };
    read();
    return () => { stopped = true; clearTimeout(timer); };
  }, []);

  if (!board) {
    return html`<section class="card live">${error
      ? html`<p class="error" role="alert">无法读取实时状态：${error}</p>`
      : html`<p class="loading">读取中…</p>`}</section>`;
  }
  const s = board.server;
  const locked = typeof s.lockdown === 'boolean' ? s.lockdown : security?.event_lockdown;
  return html`<section class="card live">
    <header class="live-head">
      <h2>实时</h2>
      <span>活动：<b>${board.activity ? board.activity.name || board.activity.id : '无'}</b></span>
      <span>场次：<b>${board.round ? board.round.name || board.round.id : '未开始'}</b>${board.round?.finished
        && html` <span class="live-finished">已完成</span>`}</span>
      ${locked !== undefined && html`<span class="live-lockdown ${locked ? 'on' : 'off'}">活动锁定：<b>${locked
        ? (security?.lockdown_forced ? '已开启（EVENT_LOCKDOWN=1）' : '已开启') : '未开启'}</b></span>`}
    </header>
    ${error && html`<p class="error" role="alert">无法读取实时状态：${error}（显示的是上一次读取的结果）</p>`}
    ${board.alerts.length > 0 && html`<ul class="live-alerts" role="alert">
      ${board.alerts.map((a) => html`<li>${a}</li>`)}</ul>`}
    <h3>签字板</h3>
    ${board.slots.length === 0
      ? html`<p class="empty">当前没有进行中的场次。</p>`
      : html`<div class="scroll-x"><table class="list live-slots">
        <thead><tr><th>签字板</th><th>连接</th><th>笔画/秒</th><th>距上一笔</th><th>上报延迟</th></tr></thead>
        <tbody>${board.slots.map((slot) => html`<tr class=${slot.bound || board.round?.finished ? '' : 'unbound'}>
          <td>${slot.name || slot.client_id}</td>
          <td>${slot.bound ? '已连接' : '未连接'}</td>
          <td>${rates.slots[slot.client_id] == null ? '—' : rates.slots[slot.client_id].toFixed(1)}</td>
          <td>${since(board.now_ms, slot.last_ms)}</td>
          <td>${delayText(slot.delay)}</td>
        </tr>`)}</tbody></table></div>`}
    <h3>大屏</h3>
    ${board.screens.length === 0
      ? html`<p class="empty">没有大屏连接到当前活动。</p>`
      : html`<table class="list live-screens"><thead><tr><th>大屏</th><th>待发送</th></tr></thead>
        <tbody>${board.screens.map((sc, i) => html`<tr><td title=${sc.id}>${screenName(sc, i)}</td><td>${bytes(sc.outbox_bytes)}</td></tr>`)}</tbody></table>`}
    <h3>服务器</h3>
    <dl class="live-server">
      <dt>事件循环延迟</dt><dd>${s.loop_lag_ms.toFixed(2)} 毫秒</dd>
      <dt>CPU</dt><dd>${rates.cpu == null ? '—' : `${(rates.cpu * 100).toFixed(0)}%`}</dd>
      <dt>内存</dt><dd>${bytes(s.rss_bytes)}</dd>
      <dt>数据盘剩余</dt><dd>${s.disk_free_bytes ? bytes(s.disk_free_bytes) : '未知'}</dd>
      <dt>连接</dt><dd>${s.connections}（大屏 ${s.screens}，签字板 ${s.pads}）</dd>
    </dl>
  </section>`;
}
