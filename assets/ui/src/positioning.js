// The options page's volatility and positioning views: the chart formatters they name
// ("@gex", "@pctrend", ...) and the open-interest heatmap's hover read-out, which needs no
// round trip: the hovered cell's text goes after the spot line and its row and column
// headers light up.

import { formatters } from './charts.js';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Mar 04" (and ", 2026") from "2026-03-04"; other text as it is. */
function monthDay(iso, withYear) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(iso));
  if (!m) return String(iso);
  const text = `${MONTHS[Number(m[2]) - 1]} ${m[3]}`;
  return withYear ? `${text}, ${m[1]}` : text;
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

/** By magnitude: 1.3B, -1.3M, 2.3K, 950 (the core's gex_format). */
export function gexText(v) {
  if (!finite(v)) return '-';
  const a = Math.abs(v);
  if (a >= 1e9) return `${(v / 1e9).toFixed(1)}B`;
  if (a >= 1e6) return `${(v / 1e6).toFixed(1)}M`;
  if (a >= 1e3) return `${(v / 1e3).toFixed(1)}K`;
  return String(Math.round(v * 100) / 100);
}

// Chart text is built from our own numbers and labels only.
Object.assign(formatters, {
  gex: gexText,
  fixed2: (v) => (finite(v) ? v.toFixed(2) : '-'),
  monthday: (v) => monthDay(v, false),
  // The bars' tooltip: "Strike: $K", then the value named "Net GEX".
  gexstrike: (params) => {
    const p = Array.isArray(params) ? params[0] : params;
    if (!p) return '';
    const v = typeof p.value === 'object' && p.value !== null ? p.value.value : p.value;
    return `Strike: ${p.name}<br/>${p.marker}Net GEX: ${gexText(v)}`;
  },
  // The put/call chart's tooltip: the date, then each figure that is present.
  pctrend: (params) => {
    const list = Array.isArray(params) ? params : [params];
    if (!list.length) return '';
    const lines = [monthDay(list[0].axisValue, true)];
    for (const p of list) {
      const v = Array.isArray(p.value) ? p.value[1] : p.value;
      if (!finite(v)) continue;
      if (p.seriesName === 'Price') lines.push(`${p.marker}Price: $${v.toFixed(2)}`);
      else if (p.seriesName === '10 SMA P/C') lines.push(`${p.marker}P/C 10 SMA: ${v.toFixed(3)}`);
      else if (p.seriesName === '21 SMA P/C') lines.push(`${p.marker}P/C 21 SMA: ${v.toFixed(3)}`);
    }
    return lines.join('<br/>');
  },
});

// --- Heatmap hover ---

function heatmapOf(cell) {
  return cell.closest('[data-testid="vol-heatmap"]');
}

function setHover(cell, on) {
  const card = heatmapOf(cell);
  if (!card) return;
  const out = card.querySelector('[data-heat-hover]');
  if (out) out.textContent = on ? `| Hovering: ${cell.getAttribute('data-heat-label')}` : '';
  const row = cell.getAttribute('data-heat-row');
  const col = cell.getAttribute('data-heat-col');
  for (const h of card.querySelectorAll('th[data-heat-row], th[data-heat-col]')) {
    const hit = h.getAttribute('data-heat-row') === row || h.getAttribute('data-heat-col') === col;
    h.classList.toggle('vol-heat__header--hover', on && hit);
  }
}

document.addEventListener('mouseover', (e) => {
  const cell = e.target instanceof Element ? e.target.closest('.vol-heat__cell') : null;
  if (cell) setHover(cell, true);
});
document.addEventListener('mouseout', (e) => {
  const cell = e.target instanceof Element ? e.target.closest('.vol-heat__cell') : null;
  if (cell && !(e.relatedTarget instanceof Node && cell.contains(e.relatedTarget))) setHover(cell, false);
});
