// The closing fireworks, drawn on their own canvas above the stage so that they never end up in
// the contract image. `speed` and `loops` come from the fireworks setting.
const COLOURS = ['#ffd166', '#ef476f', '#06d6a0', '#4cc9f0', '#f72585', '#ffffff', '#fb8500'];
const GRAVITY = 0.045;
// The message that starts a show can come from any client with the key: while one show waits to
// fire, or after two in the last second, another is ignored, so that a flood of them cannot fill
// the screen with sparks.
export const MAX_SHOWS_PER_SECOND = 2;
export const MAX_BURSTS = 20; // in the air at once; a burst beyond is left out
const SPARKS_PER_BURST = 90;

export class Fireworks {
  constructor(canvas) {
    this.canvas = canvas;
    this.g = canvas.getContext('2d');
    this.bursts = []; // {colour, size, life, sparks}: a burst's sparks share colour and age
    this.running = false;
    this.timers = [];
    this.started = []; // when the shows of the last second started
    // Work done so far, for the tests: bursts started, and the most in the air in one frame.
    this.showsPlayed = 0;
    this.burstsStarted = 0;
    this.maxInAir = 0;
  }

  get playing() { return this.running || this.timers.length > 0; }

  // speed 30 is the setting's default pace; each loop is one volley of rockets. False when the
  // show is ignored.
  play({ speed = 30, loops = 2 } = {}) {
    const now = performance.now();
    this.started = this.started.filter((t) => now - t < 1000);
    if (this.started.length >= MAX_SHOWS_PER_SECOND || this.timers.length > 0) return false;
    this.started.push(now);
    this.showsPlayed += 1;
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
    return true;
  }

  burst(x, y, pace) {
    if (this.bursts.length >= MAX_BURSTS) return;
    this.burstsStarted += 1;
    const colour = COLOURS[Math.floor(Math.random() * COLOURS.length)];
    const scale = this.canvas.width / 1920;
    const sparks = [];
    for (let i = 0; i < SPARKS_PER_BURST; i++) {
      const angle = (Math.PI * 2 * i) / SPARKS_PER_BURST;
      const v = (2 + Math.random() * 4) * pace * scale;
      sparks.push({ x, y, vx: Math.cos(angle) * v, vy: Math.sin(angle) * v });
    }
    this.bursts.push({ colour, size: 2.5 * scale, life: 1, sparks });
    if (!this.running) {
      this.running = true;
      requestAnimationFrame(() => this.step());
    }
  }

  // One path per burst: a few fills a frame, however many sparks. A spark is a few pixels wide,
  // so a square looks the same as a disc and costs far less to fill on a weak screen machine.
  step() {
    const g = this.g;
    const fall = GRAVITY * (this.canvas.width / 1920);
    g.clearRect(0, 0, this.canvas.width, this.canvas.height);
    for (const b of this.bursts) {
      b.life -= 0.012;
      g.globalAlpha = Math.max(b.life, 0);
      g.fillStyle = b.colour;
      g.beginPath();
      for (const s of b.sparks) {
        s.x += s.vx;
        s.y += s.vy;
        s.vy += fall;
        s.vx *= 0.985;
        g.rect(s.x - b.size, s.y - b.size, b.size * 2, b.size * 2);
      }
      g.fill();
    }
    g.globalAlpha = 1;
    this.maxInAir = Math.max(this.maxInAir, this.bursts.length);
    this.bursts = this.bursts.filter((b) => b.life > 0);
    if (this.bursts.length) requestAnimationFrame(() => this.step());
    else this.running = false;
  }
}
