// The interface glyphs on a 24-unit square, built from a few filled primitives: strokes are
// capsules (round-capped bands), rings are an outline and its hole filled even-odd.

export interface Shape {
  d: string;
  evenodd?: boolean;
}

type Point = readonly [number, number];

const r2 = (value: number) => Math.round(value * 100) / 100;
const pt = ([x, y]: Point) => `${r2(x)} ${r2(y)}`;

/** A band of width `w` with round ends along a polyline. */
function stroke(points: readonly Point[], w = 2): Shape {
  const h = w / 2;
  let d = "";
  for (let i = 0; i + 1 < points.length; i += 1) {
    const [x1, y1] = points[i];
    const [x2, y2] = points[i + 1];
    const length = Math.hypot(x2 - x1, y2 - y1) || 1;
    const nx = (-(y2 - y1) / length) * h;
    const ny = ((x2 - x1) / length) * h;
    d +=
      `M${pt([x1 + nx, y1 + ny])}L${pt([x2 + nx, y2 + ny])}` +
      `A${h} ${h} 0 0 0 ${pt([x2 - nx, y2 - ny])}L${pt([x1 - nx, y1 - ny])}` +
      `A${h} ${h} 0 0 0 ${pt([x1 + nx, y1 + ny])}Z`;
  }
  return { d };
}

function circle_path(cx: number, cy: number, r: number): string {
  return `M${pt([cx - r, cy])}A${r} ${r} 0 1 0 ${pt([cx + r, cy])}A${r} ${r} 0 1 0 ${pt([cx - r, cy])}Z`;
}

function rect_path(x: number, y: number, w: number, h: number, r: number): string {
  return (
    `M${pt([x + r, y])}H${r2(x + w - r)}A${r} ${r} 0 0 1 ${pt([x + w, y + r])}V${r2(y + h - r)}` +
    `A${r} ${r} 0 0 1 ${pt([x + w - r, y + h])}H${r2(x + r)}A${r} ${r} 0 0 1 ${pt([x, y + h - r])}` +
    `V${r2(y + r)}A${r} ${r} 0 0 1 ${pt([x + r, y])}Z`
  );
}

function polygon_path(points: readonly Point[]): string {
  return `M${points.map(pt).join("L")}Z`;
}

const circle = (cx: number, cy: number, r: number): Shape => ({ d: circle_path(cx, cy, r) });
const ring = (cx: number, cy: number, r: number, w = 1.8): Shape => ({
  d: circle_path(cx, cy, r) + circle_path(cx, cy, r - w),
  evenodd: true,
});
const rect = (x: number, y: number, w: number, h: number, r: number): Shape => ({ d: rect_path(x, y, w, h, r) });
const rect_ring = (x: number, y: number, w: number, h: number, r: number, t = 1.8): Shape => ({
  d: rect_path(x, y, w, h, r) + rect_path(x + t, y + t, w - 2 * t, h - 2 * t, Math.max(0.5, r - t)),
  evenodd: true,
});

const radians = (degrees: number) => (degrees * Math.PI) / 180;
const on_circle = (cx: number, cy: number, r: number, degrees: number): Point => [
  cx + r * Math.cos(radians(degrees)),
  cy + r * Math.sin(radians(degrees)),
];

/** A band along a circle from one angle to another (degrees, clockwise on screen). */
function arc_band(cx: number, cy: number, r: number, from: number, to: number, w = 2): Shape {
  const outer = r + w / 2;
  const inner = r - w / 2;
  const large = to - from > 180 ? 1 : 0;
  const cap = w / 2;
  return {
    d:
      `M${pt(on_circle(cx, cy, outer, from))}A${outer} ${outer} 0 ${large} 1 ${pt(on_circle(cx, cy, outer, to))}` +
      `A${cap} ${cap} 0 0 1 ${pt(on_circle(cx, cy, inner, to))}` +
      `A${inner} ${inner} 0 ${large} 0 ${pt(on_circle(cx, cy, inner, from))}` +
      `A${cap} ${cap} 0 0 1 ${pt(on_circle(cx, cy, outer, from))}Z`,
  };
}

/** A triangle at the end of an arc band, pointing on along the circle (clockwise). */
function arc_head(cx: number, cy: number, r: number, at: number, size = 3.4): Shape {
  const [ex, ey] = on_circle(cx, cy, r, at);
  const tx = -Math.sin(radians(at));
  const ty = Math.cos(radians(at));
  const nx = Math.cos(radians(at));
  const ny = Math.sin(radians(at));
  return {
    d: polygon_path([
      [ex + tx * size, ey + ty * size],
      [ex + nx * size - tx * 0.6, ey + ny * size - ty * 0.6],
      [ex - nx * size - tx * 0.6, ey - ny * size - ty * 0.6],
    ]),
  };
}

function gear(cx: number, cy: number, teeth: number, outer: number, root: number): string {
  const points: Point[] = [];
  const step = 360 / teeth;
  for (let i = 0; i < teeth; i += 1) {
    const a = i * step - 90;
    points.push(on_circle(cx, cy, root, a - step * 0.5));
    points.push(on_circle(cx, cy, root, a - step * 0.22));
    points.push(on_circle(cx, cy, outer, a - step * 0.15));
    points.push(on_circle(cx, cy, outer, a + step * 0.15));
    points.push(on_circle(cx, cy, root, a + step * 0.22));
  }
  return polygon_path(points);
}

function sampled(count: number, at: (t: number) => Point): Point[] {
  return Array.from({ length: count + 1 }, (_, i) => at(i / count));
}

function almond(cx: number, cy: number, half_width: number, half_height: number): string {
  const top = sampled(24, (t) => [cx - half_width + 2 * half_width * t, cy - half_height * Math.sin(Math.PI * t)]);
  const bottom = sampled(24, (t) => [cx + half_width - 2 * half_width * t, cy + half_height * Math.sin(Math.PI * t)]);
  return polygon_path([...top, ...bottom.slice(1, -1)]);
}

function crescent(): string {
  // The part of a disc outside a second, offset disc.
  const [cx, cy, r] = [11.5, 12.5, 8.5];
  const [ox, oy, orad] = [16.5, 7.5, 7];
  const outside = (p: Point) => Math.hypot(p[0] - ox, p[1] - oy) >= orad;
  const inside = (p: Point) => Math.hypot(p[0] - cx, p[1] - cy) <= r;
  const outer = sampled(96, (t) => on_circle(cx, cy, r, 360 * t)).filter(outside);
  const inner = sampled(96, (t) => on_circle(ox, oy, orad, 360 - 360 * t)).filter(inside);
  // Start the outer run where it leaves the offset disc, so the two runs join end to end.
  const gap = outer.findIndex((p, i) => i > 0 && Math.hypot(p[0] - outer[i - 1][0], p[1] - outer[i - 1][1]) > 1);
  const run = gap > 0 ? [...outer.slice(gap), ...outer.slice(0, gap)] : outer;
  const first = run[0];
  const nearest = (list: Point[], p: Point) =>
    list.reduce((best, q, i) => (Math.hypot(q[0] - p[0], q[1] - p[1]) < Math.hypot(list[best][0] - p[0], list[best][1] - p[1]) ? i : best), 0);
  const last = run[run.length - 1];
  const start = nearest(inner, last);
  const inner_run = [...inner.slice(start), ...inner.slice(0, start)];
  const end = nearest(inner_run, first);
  return polygon_path([...run, ...inner_run.slice(0, end + 1)]);
}

const sun_rays = Array.from({ length: 8 }, (_, i) => stroke([on_circle(12, 12, 7.2, i * 45), on_circle(12, 12, 9.6, i * 45)], 2));

export const icon_names = [
  "grid",
  "activity",
  "link",
  "settings",
  "arrow",
  "refresh",
  "sun",
  "moon",
  "monitor",
  "clock",
  "check",
  "close",
  "chevron",
  "spark",
  "download",
  "info",
  "eye",
  "external",
  "up",
  "down",
  "quit",
  "drag",
] as const;
export type IconName = (typeof icon_names)[number];
export type SolidIconName = "grid" | "activity" | "link" | "settings" | "info";

const link_transform = "rotate(-45 12 12)";

export const icon_shapes: Record<IconName, readonly (Shape & { transform?: string })[]> = {
  grid: [rect_ring(3, 3, 8, 8, 2.2), rect_ring(13, 3, 8, 8, 2.2), rect_ring(3, 13, 8, 8, 2.2), rect_ring(13, 13, 8, 8, 2.2)],
  activity: [stroke([[2.5, 12], [6.5, 12], [9.5, 5], [14.5, 19], [17.5, 12], [21.5, 12]])],
  link: [
    { ...rect_ring(1.5, 8.5, 12, 7, 3.5), transform: link_transform },
    { ...rect_ring(10.5, 8.5, 12, 7, 3.5), transform: link_transform },
  ],
  settings: [{ d: gear(12, 12, 8, 10.5, 8) + circle_path(12, 12, 6.2), evenodd: true }, circle(12, 12, 2.6)],
  arrow: [stroke([[4, 12], [19.5, 12]]), stroke([[13.5, 6], [19.5, 12], [13.5, 18]])],
  refresh: [arc_band(12, 12, 7.5, 330, 590), arc_head(12, 12, 7.5, 590)],
  sun: [circle(12, 12, 4.2), ...sun_rays],
  moon: [{ d: crescent() }],
  monitor: [rect_ring(2.5, 3.5, 19, 13, 2.5), stroke([[12, 16.5], [12, 19.5]]), stroke([[8, 20.5], [16, 20.5]])],
  clock: [ring(12, 12, 9.5), stroke([[12, 12], [12, 7]]), stroke([[12, 12], [15.5, 14.2]])],
  check: [stroke([[5, 12.5], [10, 17.5], [19.5, 7]], 2.2)],
  close: [stroke([[6, 6], [18, 18]], 2.2), stroke([[18, 6], [6, 18]], 2.2)],
  chevron: [stroke([[6, 9], [12, 15], [18, 9]], 2.2)],
  spark: [{ d: polygon_path([[12, 2], [14.2, 9.8], [22, 12], [14.2, 14.2], [12, 22], [9.8, 14.2], [2, 12], [9.8, 9.8]]) }],
  download: [stroke([[12, 3.5], [12, 15]]), stroke([[7, 10.5], [12, 15.5], [17, 10.5]]), stroke([[4.5, 20], [19.5, 20]])],
  info: [ring(12, 12, 9.5), circle(12, 7.6, 1.3), stroke([[12, 11], [12, 17]])],
  eye: [{ d: almond(12, 12, 10.5, 7.5) + almond(12, 12, 8.3, 5.4), evenodd: true }, circle(12, 12, 3)],
  external: [
    stroke([[10, 4.5], [4.5, 4.5], [4.5, 19.5], [19.5, 19.5], [19.5, 14]]),
    stroke([[12, 12], [20, 4]]),
    stroke([[14, 4], [20, 4], [20, 10]]),
  ],
  up: [stroke([[12, 19.5], [12, 5]]), stroke([[6, 11], [12, 5], [18, 11]])],
  down: [stroke([[12, 4.5], [12, 19]]), stroke([[6, 13], [12, 19], [18, 13]])],
  quit: [arc_band(12, 13, 8, 305, 595), stroke([[12, 2.5], [12, 11]])],
  drag: [9, 15].flatMap((x) => [6, 12, 18].map((y) => circle(x, y, 1.7))),
};

export const solid_icon_shapes: Record<SolidIconName, readonly (Shape & { transform?: string })[]> = {
  grid: [rect(3, 3, 8, 8, 2.2), rect(13, 3, 8, 8, 2.2), rect(3, 13, 8, 8, 2.2), rect(13, 13, 8, 8, 2.2)],
  activity: [stroke([[2.5, 12], [6.5, 12], [9.5, 5], [14.5, 19], [17.5, 12], [21.5, 12]], 3)],
  link: [
    { ...rect_ring(1.5, 8.5, 12, 7, 3.5, 2.6), transform: link_transform },
    { ...rect_ring(10.5, 8.5, 12, 7, 3.5, 2.6), transform: link_transform },
  ],
  settings: [{ d: gear(12, 12, 8, 10.5, 8) + circle_path(12, 12, 3), evenodd: true }],
  info: [
    {
      d: circle_path(12, 12, 10) + circle_path(12, 7.6, 1.4) + rect_path(10.9, 10.4, 2.2, 7.2, 1.1),
      evenodd: true,
    },
  ],
};
