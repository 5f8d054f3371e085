// Loading placeholders in the shape of the final layout.

export type SkeletonKind = "qrgrid" | "qrpage" | "stats" | "cards" | "card";

const len = (v: number | string) => (typeof v === "number" ? v + "px" : v);

export interface SkeletonProps {
  w?: number | string;
  h?: number | string;
  r?: number | string;
  className?: string;
}

export function Skeleton({ w = "100%", h = 14, r = 6, className = "" }: SkeletonProps) {
  return (
    <span
      class={className ? "qd-skel " + className : "qd-skel"}
      aria-hidden="true"
      style={{ width: len(w), height: len(h), borderRadius: len(r) }}
    />
  );
}

export function QrCardSkeleton({ i }: { i: number }) {
  return (
    <div class="qd-qcard qd-qcard-skel" aria-hidden="true" style={{ animationDelay: i * 60 + "ms" }}>
      <div class="qd-qcard-art">
        <Skeleton w={144} h={144} r={12} />
      </div>
      <div class="qd-qcard-body">
        <Skeleton w={70 - 12 * (i % 3) + "%"} h={15} />
        <Skeleton w="85%" h={11} />
        <Skeleton w="55%" h={11} />
      </div>
      <div class="qd-qcard-foot">
        <Skeleton w={64} h={22} r={8} />
        <Skeleton w={40} h={22} r={999} />
      </div>
    </div>
  );
}

function QrGridSkeleton() {
  return (
    <div class="qd-qr-grid" aria-busy="true">
      {Array.from({ length: 8 }, (_, i) => (
        <QrCardSkeleton key={i} i={i} />
      ))}
    </div>
  );
}

function KpiBoxes({ count, label, value, className }: { count: number; label: string; value: string; className: string }) {
  return (
    <div class={className}>
      {Array.from({ length: count }, (_, i) => (
        <div class="qd-kpi" key={i}>
          <Skeleton w={label} h={12} />
          <Skeleton w={value} h={30} />
        </div>
      ))}
    </div>
  );
}

const PILL_WIDTHS = [52, 64, 70, 82, 74];

function SkeletonBody({ kind }: { kind?: string }) {
  switch (kind) {
    case "qrgrid":
      return <QrGridSkeleton />;
    case "qrpage":
      return (
        <div class="qd-page-skel" aria-busy="true">
          <KpiBoxes count={3} label="45%" value="30%" className="qd-kpis qd-kpis-3" />
          <div class="qd-card qd-skel-toolbar">
            <Skeleton w="100%" h={40} r={10} />
            <div class="qd-skel-pills">
              {PILL_WIDTHS.map((w) => (
                <Skeleton key={w} w={w} h={28} r={999} />
              ))}
            </div>
          </div>
          <QrGridSkeleton />
        </div>
      );
    case "stats":
      return (
        <div class="qd-page-skel" aria-busy="true">
          <KpiBoxes count={5} label="50%" value="40%" className="qd-kpis qd-kpis-5" />
          <div class="qd-card qd-skel-chart">
            <Skeleton w="30%" h={16} />
            <div class="qd-skel-bars">
              {Array.from({ length: 24 }, (_, t) => (
                <Skeleton key={t} w="100%" h={30 + ((37 * t) % 60) + "%"} r={4} />
              ))}
            </div>
          </div>
        </div>
      );
    case "cards":
      return (
        <div class="qd-site-grid" aria-busy="true">
          {[0, 1].map((i) => (
            <div class="qd-card qd-site qd-site-skel" key={i}>
              <div class="qd-site-skel-head">
                <Skeleton w={44} h={44} r={12} />
                <div class="qd-site-skel-lines">
                  <Skeleton w="60%" h={16} />
                  <Skeleton w="30%" h={12} />
                </div>
              </div>
              <Skeleton w="100%" h={48} r={8} />
              <Skeleton w="70%" h={34} r={10} />
            </div>
          ))}
        </div>
      );
    default:
      return (
        <div class="qd-card qd-skel-card" aria-busy="true">
          <Skeleton w="35%" h={18} />
          <Skeleton w="80%" h={12} />
          <Skeleton w="60%" h={12} />
        </div>
      );
  }
}

/** The placeholder of a whole page part, marked busy for assistive technology. */
export function Skeletons({ kind }: { kind?: SkeletonKind | string }) {
  return <SkeletonBody kind={kind} />;
}

export function SkeletonPanel({ kind = "card" }: { kind?: SkeletonKind | string }) {
  return <Skeletons kind={kind} />;
}
