// Checks the package's TypeScript declarations against the module: every
// export of index.js is declared in index.d.ts, and every exported
// declaration there carries a documentation comment (/** ... */), which
// editors show on hover.
//   node declarations_check.js PACKAGE_DIR
// TypeScript is taken from the project the package is installed in.
'use strict';

const fs = require('fs');
const path = require('path');

const packageDir = path.resolve(process.argv[2]);
const ts = require(require.resolve('typescript', { paths: [packageDir] }));
const file = path.join(packageDir, 'index.d.ts');
const text = fs.readFileSync(file, 'utf8');
const source = ts.createSourceFile(file, text, ts.ScriptTarget.ES2022, true);

const problems = [];
const declared = new Set();
for (const statement of source.statements) {
  const exported = (ts.getModifiers?.(statement) ?? statement.modifiers ?? [])
    .some((modifier) => modifier.kind === ts.SyntaxKind.ExportKeyword);
  if (!exported)
    continue;
  const names = ts.isVariableStatement(statement)
    ? statement.declarationList.declarations.map((declaration) => declaration.name.getText(source))
    : [statement.name ? statement.name.getText(source) : '(unnamed)'];
  const comments = ts.getLeadingCommentRanges(text, statement.pos) || [];
  const documented = comments.some((range) => text.startsWith('/**', range.pos));
  for (const name of names) {
    declared.add(name);
    if (!documented)
      problems.push(`index.d.ts: ${name} has no /** */ comment`);
  }
}
for (const name of Object.keys(require(packageDir))) {
  if (!declared.has(name))
    problems.push(`index.js exports ${name}, which index.d.ts does not declare`);
}
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`${declared.size} exported declarations, each with its comment; every export of index.js declared`);
