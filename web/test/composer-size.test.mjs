// The composer's height in lines, and its scroll by whole lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { COMPOSER_MIN_ROWS, composerMaxRows, composerRows, wholeLineScroll } from "../src/composer-size.js";

test("the cap follows the window height, from three lines at the smallest window up to eight", () => {
  const cases = [
    [600, 3],
    [699, 3],
    [700, 4],
    [820, 5],
    [1000, 7],
    [2000, 8],
    [400, 3],
    [NaN, 3],
    [undefined, 3],
  ];
  for (const [height, rows] of cases) assert.equal(composerMaxRows(height), rows, String(height));
});

test("the rows are the text's lines, at least two and at most the cap", () => {
  const cases = [
    // [content height, line height, cap, rows]
    [18, 18, 5, COMPOSER_MIN_ROWS],
    [54, 18, 5, 3],
    [55, 18, 5, 4], // a line begun counts
    [180, 18, 5, 5],
    [NaN, 18, 5, COMPOSER_MIN_ROWS], // a page that cannot measure
    [54, NaN, 5, COMPOSER_MIN_ROWS],
  ];
  for (const [content, line, cap, rows] of cases)
    assert.equal(composerRows(content, line, cap), rows, `${content}/${line}`);
});

test("a scroll is moved to the nearest whole line, within the text", () => {
  const cases = [
    // [scrollTop, line height, most scroll, result]
    [16, 18, 18, 18], // the caret brought into view by its own height
    [8, 18, 54, 0],
    [10, 18, 54, 18],
    [36, 18, 54, 36],
    [70, 18, 54, 54],
    [5, 18, 0, 0],
    [7, NaN, 54, 7], // no line height: left as it is
  ];
  for (const [top, line, most, result] of cases) assert.equal(wholeLineScroll(top, line, most), result, `${top}`);
});
