// Writes the table of how a browser's URL parser reads each input case.
//
//   node tools/url_browser_table.mjs tests/url/url_cases/inputs.json \
//        tests/url/url_cases/browser_table.json
//
// Input: a JSON array of {"class", "input", "base"?}. Output: the same rows with
// "ok" (whether the WHATWG URL parser accepts the input, resolved against "base"
// when one is given) and "href" (its serialisation, null when refused). Node's
// built-in URL class implements the WHATWG URL standard that browsers follow; the
// unit test compares our parser with this table, so the test needs no node.
import { readFileSync, writeFileSync } from "node:fs";

const [inputPath, outputPath] = process.argv.slice(2);
if (!inputPath || !outputPath) {
  console.error("usage: node url_browser_table.mjs INPUTS.json TABLE.json");
  process.exit(2);
}

const cases = JSON.parse(readFileSync(inputPath, "utf8"));
const rows = cases.map((c) => {
  let href = null;
  try {
    href = (c.base === undefined ? new URL(c.input) : new URL(c.input, c.base)).href;
  } catch {
    href = null;
  }
  const row = { class: c.class, input: c.input };
  if (c.base !== undefined) row.base = c.base;
  row.ok = href !== null;
  row.href = href;
  return row;
});

const lines = rows.map((r) => JSON.stringify(r));
writeFileSync(outputPath, `{"oracle": "node ${process.version} WHATWG URL", "rows": [\n${lines.join(",\n")}\n]}\n`);
const accepted = rows.filter((r) => r.ok).length;
console.log(`${rows.length} cases, ${accepted} accepted, written to ${outputPath}`);
