// Validates a CycloneDX 1.5 JSON document (the path given) against the standard's own JSON schema,
// with CycloneDX's library; prints each error and exits 1 on any.
const fs = require('fs')
const CDX = require('@cyclonedx/cyclonedx-library')

const path = process.argv[2]
const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot5)
validator.validate(fs.readFileSync(path, 'utf8')).then(errors => {
  if (errors !== null) {
    console.error(`${path} is not valid CycloneDX 1.5:`)
    console.error(JSON.stringify(errors, null, 2))
    process.exit(1)
  }
  console.log(`${path} is valid CycloneDX 1.5`)
}, error => {
  console.error(`${path}: ${error.message}`)
  process.exit(1)
})
