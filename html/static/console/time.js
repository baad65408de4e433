// Unix seconds <-> the value of an <input type="datetime-local">, in local time.
export function toLocalInput(seconds) {
  const n = Number(seconds);
  if (!n) return '';
  const d = new Date(n * 1000);
  const pad = (v) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
export const fromLocalInput = (value) => (value ? String(Math.floor(new Date(value).getTime() / 1000)) : '');
export const formatTime = (seconds) => (Number(seconds) ? toLocalInput(seconds).replace('T', ' ') : '—');
