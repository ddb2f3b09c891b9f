// The window as a user handles it, for the end-to-end tests: its size, the mouse (clicks,
// right clicks and drags at points of the viewport, as WebDriver's pointer actions make them),
// and what is under a point.
import { eventually } from './harness.mjs';

/** Asks for a window size and waits until the page's viewport has followed; gives the viewport. */
export async function resizeWindow(app, width, height) {
  await app.session.command('POST', '/window/rect', { width, height });
  return eventually(async () => {
    const [w, h] = await app.execute('return [innerWidth, innerHeight];');
    const rect = await app.session.command('GET', '/window/rect');
    return w === rect.width && h === rect.height && [w, h];
  }, `the viewport to follow the window to ${width} × ${height}`);
}

async function pointer(app, actions) {
  const mouse = { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' } };
  await app.session.command('POST', '/actions', { actions: [{ ...mouse, actions }] });
  await app.session.command('DELETE', '/actions');
}

const moveTo = ([x, y]) => ({
  type: 'pointerMove',
  duration: 0,
  origin: 'viewport',
  x: Math.round(x),
  y: Math.round(y),
});

/** Clicks the point of the viewport as a mouse does; `button` 2 is a right click. */
export function clickAt(app, point, button = 0) {
  return pointer(app, [moveTo(point), { type: 'pointerDown', button }, { type: 'pointerUp', button }]);
}

/** Presses the left button at one point and lets it go at another, as a selection is made. */
export function dragAcross(app, from, to) {
  return pointer(app, [
    moveTo(from),
    { type: 'pointerDown', button: 0 },
    { ...moveTo(to), duration: 200 },
    { type: 'pointerUp', button: 0 },
  ]);
}

/** Saves a screenshot once the page has drawn what the test just changed. */
export async function screenshotDrawn(app, name) {
  await app.executeAsync(
    `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
  );
  return app.screenshot(name);
}

/**
 * For each target (a CSS selector, or a button of the page by its label): whether it was
 * found, its box, its centre, whether that centre lies inside the viewport above the footer,
 * and whether the element found there is the target itself, so that a mouse reaches it.
 */
export function hitTargets(app, targets) {
  return app.execute(
    `const find = (t) => /^[#.]/.test(t) ? document.querySelector(t)
       : [...document.querySelectorAll('button')].find((b) => b.textContent === t && b.getClientRects().length > 0);
     const footer = document.querySelector('footer').getBoundingClientRect();
     return arguments[0].map((t) => {
       const node = find(t);
       if (!node) return { target: t, found: false };
       const r = node.getBoundingClientRect();
       const centre = [r.left + r.width / 2, r.top + r.height / 2];
       const inView = r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= footer.top;
       const at = document.elementFromPoint(...centre);
       return { target: t, found: true, box: [r.left, r.top, r.right, r.bottom], centre, inView, hit: at === node || node.contains(at) };
     });`,
    [targets],
  );
}

/** Clicks the middle of a target of hitTargets, once it is in view and the mouse reaches it. */
export async function clickTarget(app, target) {
  const [found] = await hitTargets(app, [target]);
  if (!found.found || !found.inView || !found.hit)
    throw new Error(`"${target}" cannot be clicked: ${JSON.stringify(found)}`);
  await clickAt(app, found.centre);
}
