// Work done in steps: a generator that yields between steps and returns its result. Run at once
// (`finishSteps`) it is a plain function call; run on the page's thread (`stepsOnPage`), the event
// loop takes a turn between steps, so input and drawing that waited for one step run before the
// next, and a long text never holds the page for longer than one step takes. DOM-free.

/** Gives the event loop a turn: input and rendering that waited run now. */
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

/** The result of the steps, run one after another without a pause. */
export function finishSteps(steps) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * The result of the steps, with a turn of the event loop between two of them; null once
 * `wanted()` turns false between steps (what the result was for no longer waits for it).
 */
export async function stepsOnPage(steps, wanted = () => true) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await nextTurn();
    if (!wanted()) return null;
  }
}
