// The slots' boxes drawn over the round's background at scale: drag a box to move it, its corner
// to resize it. The numbers in the slot table stay the truth and stay editable.
import { useEffect, useRef, useState } from 'preact/hooks';
import { uploadUrl } from '../shared/upload_url.js';
import { html } from './ui.js';

const DEFAULT_STAGE = [1920, 1080]; // the big screen's stage without a background
const MAX_STAGE = 4096; // as on the big screen: a bigger background is scaled down
const MIN_BOX = 20;

// The stage size the big screen will use for this background.
function useStageSize(bg) {
  const [size, setSize] = useState(DEFAULT_STAGE);
  const src = uploadUrl(bg);
  useEffect(() => {
    if (!src || /\.mp4$/i.test(src)) { setSize(DEFAULT_STAGE); return undefined; }
    const img = new Image();
    let live = true;
    img.onload = () => {
      if (!live || !img.naturalWidth) return;
      const shrink = Math.min(1, MAX_STAGE / Math.max(img.naturalWidth, img.naturalHeight));
      setSize([Math.round(img.naturalWidth * shrink), Math.round(img.naturalHeight * shrink)]);
    };
    img.onerror = () => { if (live) setSize(DEFAULT_STAGE); };
    img.src = src;
    return () => { live = false; };
  }, [src]);
  return { size, src };
}

const boxOf = (slot) => ['pc_pen_left', 'pc_pen_top', 'pc_pen_width', 'pc_pen_height'].map((k) => Number(slot[k]) || 0);
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

export function BoxEditor({ bg, slots, onChange }) {
  const { size, src } = useStageSize(bg);
  const [W, H] = size;
  const area = useRef(null);
  const drag = useRef(null);

  const start = (index, mode) => (e) => {
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { index, mode, x: e.clientX, y: e.clientY, box: boxOf(slots[index]) };
  };
  const move = (e) => {
    const d = drag.current;
    if (!d || !area.current) return;
    const k = W / area.current.clientWidth; // stage pixels per screen pixel
    const dx = (e.clientX - d.x) * k;
    const dy = (e.clientY - d.y) * k;
    let [l, t, w, h] = d.box;
    if (d.mode === 'move') {
      l = clamp(l + dx, 0, W - w);
      t = clamp(t + dy, 0, H - h);
    } else {
      w = clamp(w + dx, MIN_BOX, W - l);
      h = clamp(h + dy, MIN_BOX, H - t);
    }
    const next = { pc_pen_left: l, pc_pen_top: t, pc_pen_width: w, pc_pen_height: h };
    onChange(d.index, Object.fromEntries(Object.entries(next).map(([key, v]) => [key, String(Math.round(v))])));
  };
  const end = () => { drag.current = null; };

  return html`<div class="box-editor">
    <p class="hint">大屏画面（${W}×${H}）：拖动签名框可移动，拖动右下角可调整大小。</p>
    <div class="stage" ref=${area} style=${`aspect-ratio:${W} / ${H}`} onPointerMove=${move} onPointerUp=${end} onPointerCancel=${end}>
      ${src && !/\.mp4$/i.test(src) && html`<img src=${src} alt="" draggable="false" />`}
      ${slots.map((slot, i) => {
        const [l, t, w, h] = boxOf(slot);
        if (!(w > 0 && h > 0)) return null;
        const style = `left:${(l / W) * 100}%;top:${(t / H) * 100}%;width:${(w / W) * 100}%;height:${(h / H) * 100}%;`
          + `border-color:${/^#[0-9a-f]{3,8}$/i.test(slot.pen_color) ? slot.pen_color : '#c2410c'}`;
        return html`<div key=${slot.id || `new-${i}`} class="slot-box" data-slot=${i} style=${style}
            onPointerDown=${start(i, 'move')} title=${`${slot.client_name}：左 ${l}，上 ${t}，宽 ${w}，高 ${h}`}>
          <span class="label">${i + 1}. ${slot.client_name}</span>
          <span class="handle" aria-label="调整大小" onPointerDown=${start(i, 'resize')}></span>
        </div>`;
      })}
    </div>
  </div>`;
}
