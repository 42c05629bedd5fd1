// The "morph" swap: panels pushed by the core are merged into the live DOM
// instead of replacing it, so focus, scroll position, open menus and chart
// canvases survive an update.
//
// We define the htmx extension ourselves on top of the idiomorph core rather
// than using the packaged one because (1) it would drop top-level text nodes of
// a panel (it passes only `fragment.children`), (2) its `morph:{…}` form
// evaluates code, which our policy forbids, and (3) chart elements need a hook.
//
// Usage in markup: hx-swap="morph:innerHTML" (or "morph" / "morph:outerHTML").

import htmx from './htmx-setup.js';
import { Idiomorph } from 'idiomorph';
import { isChartElement, chartWillMorph } from './charts.js';
import { isSurfaceElement, surfaceWillMorph } from './surface.js';

/** @returns {'innerHTML'|'outerHTML'|null} */
function morphStyleOf(swapStyle) {
  if (swapStyle === 'morph' || swapStyle === 'morph:outerHTML') return 'outerHTML';
  if (swapStyle === 'morph:innerHTML') return 'innerHTML';
  return null;
}

const callbacks = {
  // A chart element arrives empty with a new data-chart value. Morphing it like
  // any other node would delete the canvas ECharts drew into, so the chart
  // takes the new attributes and option itself and its children stay as they are.
  beforeNodeMorphed(oldNode, newNode) {
    // A 3-D surface keeps its canvas and the view the user turned to, the same way.
    if (isSurfaceElement(oldNode)) return surfaceWillMorph(oldNode, newNode);
    if (!isChartElement(oldNode)) return true;
    return chartWillMorph(oldNode, newNode);
  },
  // A node the morph adds is made live at once: htmx would do it only after its settle
  // delay, and a panel pushed inside it in between (a nested panel whose data was
  // already on its way) would find no listener for its event and be lost.
  afterNodeAdded(node) {
    if (node.nodeType === Node.ELEMENT_NODE) htmx.process(node);
  },
  // Whether a <details> section is open is the user's choice: a push that arrives
  // after they opened a chart or a menu leaves it open (and a closed one closed).
  beforeAttributeUpdated(attributeName, node) {
    return !(attributeName === 'open' && node.tagName === 'DETAILS');
  },
};

const config = (morphStyle) => ({
  morphStyle,
  callbacks,
  // Leave the value of the field the user is typing into alone; the core hears
  // about it through the field's own action.
  ignoreActiveValue: true,
});

htmx.defineExtension('morph', {
  isInlineSwap(swapStyle) {
    return morphStyleOf(swapStyle) === 'outerHTML';
  },
  handleSwap(swapStyle, target, fragment) {
    const morphStyle = morphStyleOf(swapStyle);
    if (!morphStyle) return false;
    // Copy the node list first: idiomorph moves the nodes out of the fragment.
    const content = morphStyle === 'innerHTML'
      ? Array.from(fragment.childNodes)
      : Array.from(fragment.children);
    return Idiomorph.morph(target, content, config(morphStyle));
  },
});
