import "./charts.css";

export { BarChart, bucketDays, bucketSize, type Bucket } from "./BarChart";
export { ShareList, type ShareRow } from "./ShareList";
export { TrendDelta } from "./TrendDelta";
export { CardTabs } from "./CardTabs";
export { HeatMap, heatIntensity } from "./HeatMap";
export { busiestCell, deltaPercent, heatMatrix, hourLabel, niceScale, roundHalfUp, roundRatio } from "./figures";
