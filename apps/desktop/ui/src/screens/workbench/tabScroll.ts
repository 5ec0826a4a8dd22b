// Keeping one tab of a sideways-scrolling bar in view.

/**
 * The bar's scroll offset that shows the tab whole, moving as little as it can: unchanged when
 * the tab is in view, else the tab lands at the nearer edge (its start when it is wider than
 * the bar). Offsets are measured from the bar's start, in pixels.
 */
export function revealScroll(scrollLeft: number, barWidth: number, tabLeft: number, tabWidth: number): number {
  if (tabLeft < scrollLeft || tabWidth > barWidth) return tabLeft;
  if (tabLeft + tabWidth > scrollLeft + barWidth) return tabLeft + tabWidth - barWidth;
  return scrollLeft;
}
