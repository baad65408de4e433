// The phone's side of the pre-flight check: reaches the server a few times to measure the round
// trip, then reports it, so that the console lists this phone. It needs no key: the test code
// from the console's QR code is all it carries.
const TRIES = 5;
const $ = (id) => document.getElementById(id);
const token = new URLSearchParams(location.search).get('t') || '';

function show(state, text, rtt = '', detail = '') {
  const result = $('result');
  result.dataset.state = state;
  result.textContent = text;
  $('rtt').textContent = rtt;
  $('detail').textContent = detail;
}

class Refused extends Error {}

// One request's envelope; a refusal carries the server's own words.
async function ask(url, init) {
  let body;
  try {
    const res = await fetch(url, { cache: 'no-store', ...init });
    body = await res.json();
  } catch {
    throw new Error('unreachable');
  }
  if (body.code !== 0) throw new Refused(body.msg || '服务器拒绝了这次测试');
  return body.data || {};
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function run() {
  $('again').disabled = true;
  show('busy', '正在测试连接…');
  try {
    if (!token) throw new Refused('测试码缺失，请重新扫描控制台的测试二维码');
    const url = `/api/v1/probe?t=${encodeURIComponent(token)}`;
    const times = [];
    for (let i = 0; i < TRIES; i++) {
      const start = performance.now();
      await ask(url);
      times.push(performance.now() - start);
    }
    const rtt = median(times);
    const me = await ask('/api/v1/probe', {
      method: 'POST',
      body: new URLSearchParams({ t: token, rtt_ms: rtt.toFixed(1) }),
    });
    show('ok', '连接正常', `往返 ${Math.round(rtt)} ms`, `控制台的开场前检查里已显示这台手机${me.device ? `（${me.device}）` : ''}。`);
  } catch (e) {
    if (e instanceof Refused) show('bad', e.message);
    else show('bad', '无法连接服务器', '', '请确认手机与服务器连在同一个 Wi-Fi（访客网络常隔离设备），并且服务器电脑的防火墙允许访问。');
  }
  $('again').disabled = false;
}

$('again').addEventListener('click', run);
run();
