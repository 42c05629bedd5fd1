// The volatility surface's 3-D plot: a bundle of its own (zorvane-surface3d.js), fetched by
// surface.js only when a page shows a surface, so the main bundle carries no 3-D code.
//
// It draws with the WebGL extension of ECharts into elements whose data-surface3d attribute
// holds what the core sends: tenors (days), strikes (dollars), iv (one row per tenor, in
// percent), the ATM strike (or null) and the side's name. Rotating is a drag, zooming the
// wheel; the view the user turned to is kept when a push brings new figures.
//
//   window.zorvaneSurface3d.draw(el, { tenors, strikes, iv, atm, side });
//   window.zorvaneSurface3d.dispose(el);

import * as echarts from 'echarts/core';
// Only the parts the surface needs, not the whole extension.
import { install as SurfaceChart } from 'echarts-gl/lib/chart/surface/install.js';
import { install as Line3DChart } from 'echarts-gl/lib/chart/line3D/install.js';
import { install as Grid3DComponent } from 'echarts-gl/lib/component/grid3D/install.js';
import { TooltipComponent, VisualMapComponent } from 'echarts/components';
import { CanvasRenderer } from 'echarts/renderers';

echarts.use([SurfaceChart, Line3DChart, Grid3DComponent, TooltipComponent, VisualMapComponent, CanvasRenderer]);

const TEXT = 'hsl(210, 20%, 95%)';
const MUTED_TEXT = 'hsl(215, 10%, 65%)';
const LINE = 'hsl(215, 15%, 25%)';
const POPOVER = 'hsl(215, 25%, 10%)';
// Red-yellow-green reversed: low volatility green, high red.
const SCALE = ['#1a9850', '#91cf60', '#d9ef8b', '#fee08b', '#fc8d59', '#d73027'];

// The camera looks from (1.5, -1.5, 1.6): about 37 degrees up, a quarter turn round.
const VIEW = { alpha: 37, beta: 45, distance: 210 };

const fixed = (v, d) => (Number.isFinite(v) ? v.toFixed(d) : '-');

function axis(name, min, max) {
  return {
    type: 'value',
    name,
    min,
    max,
    nameTextStyle: { color: MUTED_TEXT },
    axisLabel: { color: MUTED_TEXT },
    axisLine: { lineStyle: { color: LINE } },
    splitLine: { lineStyle: { color: LINE } },
  };
}

/** The option for one surface from the core's figures. */
export function surfaceOption(spec) {
  const tenors = Array.isArray(spec.tenors) ? spec.tenors : [];
  const strikes = Array.isArray(spec.strikes) ? spec.strikes : [];
  const rows = Array.isArray(spec.iv) ? spec.iv : [];
  const points = [];
  let min = Infinity;
  let max = -Infinity;
  tenors.forEach((t, i) => {
    strikes.forEach((k, j) => {
      const z = rows[i]?.[j];
      const v = Number.isFinite(z) ? z : null;
      if (v !== null) {
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
      points.push([t, k, v]);
    });
  });
  if (!Number.isFinite(min)) {
    min = 0;
    max = 1;
  }
  const range = (values) => {
    const finite = values.filter(Number.isFinite);
    return finite.length ? [Math.min(...finite), Math.max(...finite)] : [0, 1];
  };
  const [t0, t1] = range(tenors);
  const [k0, k1] = range(strikes);
  const series = [{
    type: 'surface',
    name: spec.side || 'IV',
    data: points,
    dataShape: [tenors.length, strikes.length],
    shading: 'realistic',
    realisticMaterial: { roughness: 0.5, metalness: 0 },
    // Grid lines over the surface in white, in place of contour lines.
    wireframe: { show: true, lineStyle: { color: 'rgba(255, 255, 255, 0.35)', width: 1 } },
  }];
  const atmIndex = strikes.indexOf(spec.atm);
  if (atmIndex >= 0) {
    series.push({
      type: 'line3D',
      name: 'ATM',
      data: tenors.map((t, i) => [t, spec.atm, rows[i]?.[atmIndex] ?? null]),
      lineStyle: { color: '#ffffff', width: 4 },
    });
  }
  return {
    backgroundColor: 'transparent',
    tooltip: {
      backgroundColor: POPOVER,
      borderColor: LINE,
      textStyle: { color: TEXT },
      formatter: (p) => {
        const [x, y, z] = Array.isArray(p.value) ? p.value : [];
        if (p.seriesName === 'ATM') return `<b>ATM Strike:</b> $${fixed(y, 2)}`;
        return `<b>DTE:</b> ${fixed(x, 0)} days<br><b>Strike:</b> $${fixed(y, 2)}<br><b>IV:</b> ${fixed(z, 1)}%`;
      },
    },
    visualMap: { show: false, dimension: 2, min, max, seriesIndex: 0, inRange: { color: SCALE } },
    xAxis3D: axis('Days to Expiration', t0, t1),
    yAxis3D: axis('Strike Price', k0, k1),
    zAxis3D: axis('Implied Vol (%)', Math.floor(min), Math.ceil(max)),
    grid3D: {
      boxWidth: 100,
      boxDepth: 100,
      boxHeight: 70,
      environment: 'none',
      axisPointer: { lineStyle: { color: MUTED_TEXT } },
      viewControl: { ...VIEW, rotateSensitivity: 1, zoomSensitivity: 1 },
      light: { main: { intensity: 0.5, alpha: 40, beta: 30 }, ambient: { intensity: 0.8 } },
      postEffect: { enable: false },
    },
    series,
  };
}

const drawn = new WeakMap();

function readSpec(el) {
  try {
    return JSON.parse(el.getAttribute('data-surface3d') || 'null');
  } catch {
    console.warn('[Surface3D] ignoring figures that are not JSON');
    return null;
  }
}

/** Draws (or redraws in place, keeping the user's view) the surface of `el`. */
function draw(el) {
  const text = el.getAttribute('data-surface3d');
  if (drawn.get(el) === text) return;
  const spec = readSpec(el);
  if (!spec) return;
  let chart = echarts.getInstanceByDom(el);
  const option = surfaceOption(spec);
  if (chart) {
    // Keep the camera where the user turned it.
    delete option.grid3D.viewControl;
    chart.setOption(option, { replaceMerge: ['series'] });
  } else {
    // The placeholder gives way to the plot.
    el.textContent = '';
    chart = echarts.init(el, null, { renderer: 'canvas' });
    chart.setOption(option);
    new ResizeObserver(() => chart.isDisposed() || chart.resize()).observe(el);
  }
  drawn.set(el, text);
  el.setAttribute('data-surface3d-ready', '1');
}

function dispose(el) {
  const chart = echarts.getInstanceByDom(el);
  if (chart) chart.dispose();
  drawn.delete(el);
}

window.zorvaneSurface3d = { draw, dispose };
window.dispatchEvent(new Event('zorvane:surface3d-ready'));
