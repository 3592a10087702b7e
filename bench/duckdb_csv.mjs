// Reads a CSV file with DuckDB (its Node package @duckdb/node-api) and prints
// "<seconds> <rows>" for each round: the time of the query alone, without
// Node's start or the database's creation. Run by bench_csv_parallel when
// the package is installed; usage: node duckdb_csv.mjs FILE [ROUNDS] [THREADS]
import { DuckDBInstance } from '@duckdb/node-api';

const [file, roundsText = '1', threads = ''] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
if (threads !== '') {
  await connection.run(`SET threads = ${Number(threads)}`);
}
const path = file.replaceAll("'", "''");
// Every column as text, as the reader under test gives them; count(*) alone
// would let DuckDB skip building the strings, so every column is touched.
const query = `SELECT count(*), sum(length(COLUMNS(*))) FROM read_csv('${path}', header = true, delim = ',', ` +
  `quote = '"', escape = '"', all_varchar = true)`;
for (let round = 0; round < Number(roundsText); ++round) {
  const start = process.hrtime.bigint();
  const result = await connection.runAndReadAll(query);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`${seconds} ${result.getRows()[0][0]}`);
}
