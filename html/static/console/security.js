// The event lockdown as user/security reports it: read once, shared by the header's switch, the
// join dialog and the live board, so that switching it shows everywhere at once.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../shared/api.js';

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
