// Validates an OpenAPI document against the OpenAPI schema and its own rules
// (references resolve, path parameters are declared, ...).
// Usage: node validate-openapi.cjs <file.json>; prints "valid" (exit 0) or
// "invalid: <reason>" (exit 1).
const fs = require("fs");
const SwaggerParser = require("@apidevtools/swagger-parser");

(async () => {
  try {
    const doc = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
    await SwaggerParser.validate(doc);
    console.log("valid");
  } catch (e) {
    console.log("invalid: " + e.message);
    process.exit(1);
  }
})();
