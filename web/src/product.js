// The product's own name, where the page and its rules need it as a word (the rules that catch
// text addressed to this system's scanner by name).
export const PRODUCT_NAME = "Zelvor";
