-- Two pending proposals: one to approve, one to decline.
INSERT INTO setting (key, value) VALUES
  ('mcp_proposal:00000001767225600000001-01234-00001', '{"id":"00000001767225600000001-01234-00001","at":1767225600,"change":{"kind":"budget","category":"Groceries","monthlyCents":40000},"summary":"Groceries budget of $400.00 a month","reason":"Asked","status":"pending","result":null}'),
  ('mcp_proposal:00000001767225600000002-01234-00002', '{"id":"00000001767225600000002-01234-00002","at":1767225600,"change":{"kind":"cancelMark","payee":"Gym","on":true},"summary":"Add Gym to your list of payments to cancel","reason":"Unused","status":"pending","result":null}');
