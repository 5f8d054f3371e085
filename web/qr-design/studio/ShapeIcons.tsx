// Small shape samples for the shape buttons. They use their own proportions,
// chosen to read well at button size, not the renderer's.

import type { CornerShape, ModuleShape } from "../styleModel";

const sampleCells: readonly (readonly [number, number])[] = [
  [0, 0],
  [2, 0],
  [1, 1],
  [0, 2],
  [2, 2],
  [1, 2],
];

function moduleCell(shape: string, x: number, y: number, key: number) {
  switch (shape) {
    case "dots":
      return <circle key={key} cx={x + 0.5} cy={y + 0.5} r={0.42} />;
    case "rounded":
      return <rect key={key} x={x + 0.05} y={y + 0.05} width={0.9} height={0.9} rx={0.3} ry={0.3} />;
    case "diamond":
      return <polygon key={key} points={`${x + 0.5},${y} ${x + 1},${y + 0.5} ${x + 0.5},${y + 1} ${x},${y + 0.5}`} />;
    default:
      return <rect key={key} x={x} y={y} width={1} height={1} />;
  }
}

export function ModuleShapeIcon({ shape }: { shape: ModuleShape | string }) {
  return (
    <svg class="qd-shape-icon" viewBox="0 0 3 3" width="28" height="28" fill="currentColor" aria-hidden="true" focusable="false">
      {sampleCells.map(([x, y], i) => moduleCell(shape, x, y, i))}
    </svg>
  );
}

export function CornerShapeIcon({ shape }: { shape: CornerShape | string }) {
  let ring;
  let centre;
  if (shape === "circle") {
    ring = <circle cx={3.5} cy={3.5} r={3} />;
    centre = <circle cx={3.5} cy={3.5} r={1.5} />;
  } else if (shape === "rounded") {
    ring = <rect x={0.5} y={0.5} width={6} height={6} rx={1.6} ry={1.6} />;
    centre = <rect x={2} y={2} width={3} height={3} rx={0.9} ry={0.9} />;
  } else {
    ring = <rect x={0.5} y={0.5} width={6} height={6} />;
    centre = <rect x={2} y={2} width={3} height={3} />;
  }
  return (
    <svg class="qd-shape-icon" viewBox="0 0 7 7" width="28" height="28" aria-hidden="true" focusable="false">
      <g fill="none" stroke="currentColor" stroke-width="1">
        {ring}
      </g>
      <g fill="currentColor">{centre}</g>
    </svg>
  );
}
