// The client's look at an SQL dump before it is sent: the marker line that
// proves it is ours, and the schema and revision lines shown to the user.
// Everything else is checked by the service.

export const SQL_MARKER = '-- QUILLORY_SQL_BACKUP\n'

const SCHEMA_LINE = /^[^\S\n]*-- schema_version:[^\S\n]*([0-9]+)[^\S\n]*$/m
const REVISION_LINE = /^[^\S\n]*-- revision:[^\S\n]*([0-9a-f]+)[^\S\n]*$/im

export const INVALID_SQL_BACKUP = 'INVALID_SQL_BACKUP'

export class SqlDumpError extends Error {
  constructor(message) {
    super(message)
    this.name = 'SqlDumpError'
    this.code = INVALID_SQL_BACKUP
  }
}

export function readSqlDump(text) {
  const schema = SCHEMA_LINE.exec(text)?.[1] ?? ''
  const revision = REVISION_LINE.exec(text)?.[1] ?? ''
  if (!text.startsWith(SQL_MARKER)) throw new SqlDumpError('请选择本系统生成的 SQL 备份文件')
  return { schema, revision }
}

export function dumpVersionText({ schema, revision }) {
  return `版本：${schema || '未知'} · ${revision ? revision.slice(0, 12) : '未读取到修订号'}`
}
