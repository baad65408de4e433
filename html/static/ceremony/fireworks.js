// The closing fireworks, drawn on their own canvas above the stage so that they never end up in
// the contract image. `speed` and `loops` come from the fireworks setting.
const COLOURS = ['#ffd166', '#ef476f', '#06d6a0', '#4cc9f0', '#f72585', '#ffffff', '#fb8500'];
const GRAVITY = 0.045;

export class Fireworks {
  constructor(canvas) {
    this.canvas = canvas;
    this.g = canvas.getContext('2d');
    this.sparks = [];
    this.running = false;
    this.timers = [];
  }

  get playing() { return this.running || this.timers.length > 0; }

  // speed 30 is the setting's default pace; each loop is one volley of rockets.
  play({ speed = 30, loops = 2 } = {}) {
    const pace = Math.min(Math.max(Number(speed) || 30, 5), 100) / 30;
    const volleys = Math.min(Math.max(Number(loops) || 1, 1), 20);
    const { width, height } = this.canvas;
    for (let v = 0; v < volleys; v++) {
      for (let r = 0; r < 6; r++) {
        const t = setTimeout(() => {
          this.timers.splice(this.timers.indexOf(t), 1);
          this.burst(width * (0.15 + Math.random() * 0.7), height * (0.15 + Math.random() * 0.4), pace);
        }, (v * 1800 + r * 260) / pace);
        this.timers.push(t);
      }
    }
  }

  burst(x, y, pace) {
    const colour = COLOURS[Math.floor(Math.random() * COLOURS.length)];
    const scale = this.canvas.width / 1920;
    for (let i = 0; i < 90; i++) {
      const angle = (Math.PI * 2 * i) / 90;
      const v = (2 + Math.random() * 4) * pace * scale;
      this.sparks.push({ x, y, vx: Math.cos(angle) * v, vy: Math.sin(angle) * v, life: 1, colour, size: 2.5 * scale });
    }
    if (!this.running) {
      this.running = true;
      requestAnimationFrame(() => this.step());
    }
  }

  step() {
    const g = this.g;
    g.clearRect(0, 0, this.canvas.width, this.canvas.height);
    for (const s of this.sparks) {
      s.x += s.vx;
      s.y += s.vy;
      s.vy += GRAVITY * (this.canvas.width / 1920);
      s.vx *= 0.985;
      s.life -= 0.012;
      g.globalAlpha = Math.max(s.life, 0);
      g.fillStyle = s.colour;
      g.beginPath();
      g.arc(s.x, s.y, s.size, 0, Math.PI * 2);
      g.fill();
    }
    g.globalAlpha = 1;
    this.sparks = this.sparks.filter((s) => s.life > 0);
    if (this.sparks.length) requestAnimationFrame(() => this.step());
    else this.running = false;
  }
}
