// Page script entry point.
//
// The core renders every screen as HTML and pushes live panels over server-sent
// events; this script only wires what has to happen inside the page: htmx and
// its extensions, chart hydration, toasts, the window id, activity pings, the
// core's own stream events and, inside the desktop window, external links.
// Import order matters: htmx must be configured and its extensions defined
// before the document finishes parsing, which holds because the bundle is
// loaded with `defer`.

import { markScriptEnd } from './load-marks.js';
import './htmx-setup.js';
import './morph.js';
import './window-id.js';
import './charts.js';
import './surface.js';
import './positioning.js';
import './bitcoin.js';
import './toasts.js';
import './activity.js';
import './server-events.js';
import './shell.js';
import './frame.js';
import './auth.js';
import './stocks.js';
import './crypto.js';
import './journal.js';
import './options.js';
import './watchlists.js';
import './chat.js';
import './local-time.js';
import './count-up.js';

markScriptEnd();
