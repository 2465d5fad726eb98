// Reads a JSON array of query texts (file named by argv[3]) and prints, for
// each, the fields the reference parser reads: every operation's root fields
// in order, aliases dropped, inline fragments flattened into their selection
// set with their type conditions; null for a text it doesn't parse.
// argv[2]: the folder where graphql is installed.
'use strict';
const fs = require('fs');
const path = require('path');
const { parse } = require(path.join(process.argv[2], 'node_modules', 'graphql'));

function selections(set, conditions, out) {
  for (const s of set.selections) {
    if (s.kind === 'Field') {
      out.push({
        name: s.name.value,
        children: s.selectionSet ? selections(s.selectionSet, [], []) : [],
        type_conditions: conditions,
      });
    } else if (s.kind === 'InlineFragment') {
      const inner = s.typeCondition ? [...conditions, s.typeCondition.name.value] : conditions;
      selections(s.selectionSet, inner, out);
    } else {
      out.push({ spread: s.name.value });
    }
  }
  return out;
}

const queries = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const trees = queries.map((query) => {
  let document;
  try {
    document = parse(query);
  } catch (e) {
    return null;
  }
  const roots = [];
  for (const definition of document.definitions) {
    if (definition.kind === 'OperationDefinition') selections(definition.selectionSet, [], roots);
    else roots.push({ definition: definition.kind });
  }
  return roots;
});
process.stdout.write(JSON.stringify(trees));
