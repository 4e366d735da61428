-- Three pending proposals, one decided and one that does not read: three are waiting.
INSERT INTO setting (key, value) VALUES
  ('mcp_proposal:00000001767225600000000-01234-00000', '{"id":"00000001767225600000000-01234-00000","at":1767225600,"change":{"kind":"cancelMark","payee":"Gym","on":true},"summary":"Add Gym to your list of payments to cancel","reason":"Unused","status":"pending","result":null}'),
  ('mcp_proposal:00000001767225600000001-01234-00001', '{"id":"00000001767225600000001-01234-00001","at":1767225600,"change":{"kind":"budget","category":"*","monthlyCents":50000},"summary":"Overall monthly budget of $500.00","reason":"Asked","status":"pending","result":null,"batch":"b1"}'),
  ('mcp_proposal:00000001767225600000002-01234-00002', '{"id":"00000001767225600000002-01234-00002","at":1767225600,"change":{"kind":"scenario","name":"Early","question":"retire at 60"},"summary":"Save scenario","reason":"Asked","status":"pending","result":null}'),
  ('mcp_proposal:00000001767225600000003-01234-00003', '{"id":"00000001767225600000003-01234-00003","at":1767225600,"change":{"kind":"cancelMark","payee":"Pool","on":true},"summary":"Add Pool to your list of payments to cancel","reason":"Unused","status":"declined","result":null}'),
  ('mcp_proposal:00000001767225600000004-01234-00004', '{"id":"unreadable"');
