// The crypto page's bitcoin cycle chart: the formatters it names. The log-scale price axis
// reads "$1.2K" from a thousand up and whole dollars below; the time axis reads "Jan 24";
// the tooltip shows the week's figures and its cycle event. Chart text is built from our
// own numbers and labels only, escaped all the same.

import { formatters } from './charts.js';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const escapeText = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** "$1.2K" for 1000 and more, else "$950". */
export function btcPrice(v) {
  if (!finite(v)) return '-';
  return v >= 1000 ? `$${(v / 1000).toFixed(1)}K` : `$${Math.round(v)}`;
}

const dollars = (v) => (finite(v) ? `$${v.toLocaleString('en-US', { maximumFractionDigits: 2 })}` : '-');

Object.assign(formatters, {
  btcprice: btcPrice,
  // The week's time (ms) as short month and 2-digit year, in UTC like the rows' dates.
  monthyear: (v) => {
    const d = new Date(Number(v));
    if (!Number.isFinite(d.getTime())) return '';
    return `${MONTHS[d.getUTCMonth()]} ${String(d.getUTCFullYear() % 100).padStart(2, '0')}`;
  },
  // Points are [time, close, open, high, low, 50-week mean, event label].
  btccycle: (params) => {
    const list = Array.isArray(params) ? params : [params];
    const p = list.find((x) => Array.isArray(x?.value) && x.value.length >= 7);
    if (!p) return '';
    const [t, close, open, high, low, ma, label] = p.value;
    const lines = [new Date(Number(t)).toISOString().slice(0, 10)];
    lines.push(`Open: ${dollars(open)}`, `High: ${dollars(high)}`, `Low: ${dollars(low)}`, `Close: ${dollars(close)}`);
    if (finite(ma)) lines.push(`50W MA: ${dollars(ma)}`);
    if (label) lines.push(`<b>${escapeText(label)}</b>`);
    return lines.join('<br/>');
  },
});
